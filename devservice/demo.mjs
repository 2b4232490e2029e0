// The demo run's live feed: now and then the stand-in publishes a realistic message to every open
// stream, so a user of `scripts/run` sees messages arrive and alerts fire. Only `--demo` turns it on;
// tests never see it.

import { AUDIO_BYTES, emptyMessage } from './data.mjs';
import { ORIGIN_MARK } from './origin.mjs';
import { messageEvent } from './stream.mjs';

export const DEMO_FIRST_DELAY_MS = 8000;
export const DEMO_MIN_INTERVAL_MS = 20000;
export const DEMO_MAX_INTERVAL_MS = 45000;

// [channel, title, body, extra]: extra marks an urgent one, a picture or an audio brief.
const DEMO_STORIES = [
  [1, '国务院常务会议部署稳就业新举措', '会议提出加大对**重点群体**就业的支持力度，优化社保补贴申领流程。'],
  [2, '沪深两市午后震荡走高，成交额超万亿元', '截至收盘，上证指数涨 **0.82%**，深证成指涨 **1.15%**，北向资金净流入。', 'picture'],
  [3, '国产大模型发布新版本，推理成本下降四成', '新版本在代码、数学等多项评测中表现提升，并开放了更长的上下文窗口。'],
  [4, '突发：某沿海地区发生 5.8 级地震', '震源深度 10 公里，当地已启动应急响应，暂无人员伤亡报告。', 'urgent'],
  [5, '国内航司冬春航季新增国际航线 60 余条', '新开航线覆盖东南亚、中东与欧洲主要城市，出境游需求持续回暖。'],
  [6, '平台公告：今晚 23:00 进行系统维护', '维护期间实时推送可能延迟，历史资讯查询不受影响。'],
  [2, '央行开展 3000 亿元中期借贷便利操作', '本次操作利率持平，市场流动性保持合理充裕。', 'audio'],
  [1, '紧急：多地发布暴雨红色预警', '请注意防范城市内涝、山洪等次生灾害，减少不必要的外出。', 'urgent'],
  [3, '新一代存储芯片量产，良率提升明显', `![产线](${ORIGIN_MARK}/static/images/photo-demo-fab.png)\n\n厂商表示，新工艺将在下季度全面导入。`],
  [4, '多国央行联合声明维护金融市场稳定', '声明称将加强政策沟通，防范跨境资本异常流动。'],
];

function demoMessage(state, serial) {
  const [channel, title, body, extra] = DEMO_STORIES[serial % DEMO_STORIES.length];
  const id = Math.max(0, ...state.messages.map((message) => message.id)) + 1;
  const message = {
    ...emptyMessage(),
    id,
    title,
    body,
    channel_id: channel,
    created_at: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'),
  };
  if (extra === 'urgent') message.level = 'urgent';
  if (extra === 'picture') message.cover = `/static/images/cover-${id}.png`;
  if (extra === 'audio') {
    message.audio = {
      id: `audio-${id}`,
      url: `/static/audio/brief-${id}.wav`,
      name: `语音播报 ${id}.wav`,
      size: AUDIO_BYTES,
      mime: 'audio/wav',
    };
  }
  return message;
}

/** Starts publishing; answers the function that stops it. `random` and `schedule` are for tests. */
export function startDemoPublisher({ state, hub }, { random = Math.random, schedule = setTimeout, cancel = clearTimeout } = {}) {
  let serial = 0;
  let timer = null;
  const next = (delay) => {
    timer = schedule(() => {
      const message = demoMessage(state, serial++);
      state.messages.push(message);
      hub.broadcast(messageEvent(message));
      next(DEMO_MIN_INTERVAL_MS + random() * (DEMO_MAX_INTERVAL_MS - DEMO_MIN_INTERVAL_MS));
    }, delay);
    timer?.unref?.();
  };
  next(DEMO_FIRST_DELAY_MS);
  return () => cancel(timer);
}
