// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, shallowRef } from 'vue';
import CardBoundary from './CardBoundary.vue';

// Stands in for a card whose drawing calls a text method on the cover, as the real one does.
const FragileCard = {
  props: ['message'],
  setup: (props) => () => h('article', { class: 'feed-card' }, props.message.cover.startsWith('/') && 'ok'),
};

function mountList(messages) {
  const list = shallowRef(messages);
  const root = document.createElement('div');
  const app = createApp({
    setup: () => () =>
      h(
        'div',
        { class: 'feed-list' },
        list.value.map((message) => h(CardBoundary, { key: message.id, message }, () => h(FragileCard, { message }))),
      ),
  });
  app.mount(root);
  return { root, list, app };
}

let mounted;
afterEach(() => mounted?.app.unmount());

describe('card boundary', () => {
  it('a card that fails to draw stands as an empty card; the others and later ones are drawn', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    mounted = mountList([
      { id: 1, cover: '/a.png' },
      { id: 2, cover: 5 },
    ]);
    await nextTick();
    const cards = () => [...mounted.root.querySelectorAll('.feed-card')];
    expect(cards().map((card) => card.textContent)).toEqual(['ok', '']);
    expect(cards()[1].dataset.messageId).toBe('2');
    mounted.list.value = [...mounted.list.value, { id: 3, cover: '/c.png' }];
    await nextTick();
    expect(cards().map((card) => card.textContent)).toEqual(['ok', '', 'ok']);
    spy.mockRestore();
    warn.mockRestore();
  });
});
