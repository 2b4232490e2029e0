// Draws one of Lucide's icons (a list of [tag, attributes] pairs) as inline SVG at a pixel size.
import { h } from 'vue';

const SVG_ATTRIBUTES = {
  xmlns: 'http://www.w3.org/2000/svg',
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  'stroke-width': 2,
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
  'aria-hidden': 'true',
};

export const LucideIcon = {
  name: 'LucideIcon',
  props: {
    icon: { type: Array, required: true },
    size: { type: Number, default: 16 },
  },
  setup(props) {
    return () =>
      h(
        'svg',
        { ...SVG_ATTRIBUTES, width: props.size, height: props.size, class: 'lucide-icon' },
        props.icon.map(([tag, attributes]) => h(tag, attributes)),
      );
  },
};
