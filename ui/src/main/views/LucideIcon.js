// Draws one Lucide icon (its node list, as the lucide package exports it) as an inline SVG, sized in px.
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
  focusable: 'false',
};

export default function LucideIcon(props) {
  return h(
    'svg',
    { ...SVG_ATTRIBUTES, width: props.size, height: props.size },
    props.icon.map(([tag, attributes]) => h(tag, attributes)),
  );
}

LucideIcon.props = { icon: { type: Array, required: true }, size: { type: Number, default: 16 } };
