// The seeded demo data and the service's switchable behaviours. `createState` gives a fresh copy, which
// is what the stand-in starts with and what `/__control/reset` goes back to.

import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';

import { ORIGIN_MARK } from './origin.mjs';

export const FIRST_MESSAGE_ID = 1001;
export const SEEDED_MESSAGE_COUNT = 60;
const MESSAGE_SPACING_MINUTES = 47;
export const AUDIO_SECONDS = 2;
export const AUDIO_SAMPLE_RATE = 8000;
export const AUDIO_BYTES = 44 + AUDIO_SECONDS * AUDIO_SAMPLE_RATE * 2;

export function defaultConfig() {
  return {
    register_enabled: true,
    sms_required: false,
    sms_resend_seconds: 60,
    sms_code: '123456',
    sms_code_ttl_seconds: 300,
    review_required: true,
    invite_codes: ['TESSERIN2026'],
    wechat_enabled: true,
    wechat_official: false,
    wechat_mock: true,
    wechat_qr_image: true,
    wechat_ticket_seconds: 300,
    keepalive_ms: 15000,
    json_ascii: false,
  };
}

export function hashPassword(password) {
  const salt = randomBytes(8).toString('hex');
  return `${salt}:${createHash('sha256').update(`${salt}:${password}`).digest('hex')}`;
}

export function passwordMatches(stored, password) {
  if (!stored) return false;
  const [salt, digest] = stored.split(':');
  const candidate = createHash('sha256').update(`${salt}:${password}`).digest('hex');
  return timingSafeEqual(Buffer.from(candidate), Buffer.from(digest));
}

function user(fields) {
  return {
    display_name: null,
    avatar_url: null,
    role: 'reader',
    phone: null,
    vip_status: 'none',
    vip_days_left: null,
    vip_expires_at: null,
    wechat_bound: false,
    wechat_openid: null,
    status: 'active',
    created_at: '2026-01-05T09:00:00Z',
    ...fields,
  };
}

function seededUsers() {
  return [
    user({
      id: 1, username: 'demo', password: hashPassword('demo123'), display_name: '演示用户',
      avatar_url: '/static/avatars/demo.png', role: 'publisher', phone: '13800138000',
      vip_status: 'active', vip_days_left: 180, vip_expires_at: '2027-06-11T00:00:00Z',
    }),
    user({
      id: 2, username: 'alice', password: hashPassword('alice123'), display_name: '爱丽丝',
      created_at: '2026-03-18T12:30:00Z',
    }),
    user({
      id: 3, username: 'carol', password: hashPassword('carol123'), display_name: '待审核用户',
      phone: '13900139000', status: 'pending', created_at: '2026-11-30T08:00:00Z',
    }),
  ];
}

export const SEEDED_TOKENS = { 'demo-token': 1, 'alice-token': 2 };

function seededChannels() {
  return [
    { id: 1, name: '要闻', sort_order: 10 },
    { id: 2, name: '财经', sort_order: 20 },
    { id: 3, name: '科技', sort_order: 30 },
    { id: 4, name: '国际', sort_order: 40 },
    { id: 5, name: '行业快讯', sort_order: 50 },
    { id: 6, name: '平台公告', sort_order: 60 },
  ];
}

const STORIES = [
  [1, '多地发布新一轮城市更新计划', '城市更新进入**提速期**，多地公布年度项目清单。\n\n- 老旧小区改造 320 个\n- 新增公共绿地 45 公顷\n- 地下管网更新 210 公里\n\n> 相关部门表示，将优先推进居民呼声最高的项目。'],
  [2, '央行公开市场操作净投放 1200 亿元', '今日公开市场开展 7 天期逆回购操作，中标利率持平。\n\n| 品种 | 规模 | 利率 |\n|---|---|---|\n| 7 天逆回购 | 1500 亿元 | 1.80% |\n\n分析人士认为，流动性将保持**合理充裕**。'],
  [3, '国产开源数据库发布 5.0 版本', '新版本带来三项重点改进：\n\n1. 查询优化器重写，复杂查询提速约 40%\n2. 支持在线扩容\n3. 新增 `JSON` 列索引\n\n详情见[发布说明](https://example.com/release-notes)。'],
  [4, '多国代表出席气候变化圆桌会议', '会议围绕*减排路径*与*资金机制*展开讨论。\n\n与会代表一致认为，需要在下一阶段谈判中拿出更具体的时间表。'],
  [5, '物流行业月度指数回升至扩张区间', '本月物流业景气指数为 **52.3%**，较上月上升 1.1 个百分点。\n\n其中业务总量指数、新订单指数均有回升。'],
  [6, '关于客户端版本更新的说明', '桌面客户端已发布新版本，主要变化：\n\n- 优化实时推送的断线重连\n- 新增快讯时间线“仅看紧急”筛选\n- 修复若干已知问题\n\n请在“账号中心 → 关于”中检查更新。'],
  [1, '全国铁路今日预计发送旅客 1500 万人次', '铁路部门加开夜间列车 **86 列**，重点保障热门方向。\n\n旅客可通过官方渠道查询余票信息。'],
  [2, '三大股指午间收盘涨跌不一', '截至午间收盘：\n\n- 综合指数涨 0.42%\n- 成长指数跌 0.15%\n- 创新指数涨 0.08%\n\n两市成交额较昨日同期**小幅放量**。'],
  [3, '新一代低功耗芯片完成流片', '该芯片采用先进工艺，待机功耗较上一代下降 **60%**。\n\n```\n工艺：5nm\n核心：8 核\n峰值频率：3.2GHz\n```'],
  [4, '国际油价周二小幅走高', '布伦特原油期货上涨 0.8%，报每桶 78.6 美元。\n\n市场关注下周公布的库存数据。'],
  [5, '新能源汽车充电桩保有量突破新高', `截至上月末，全国充电基础设施累计数量同比增长 **47%**。\n\n![充电桩分布](${ORIGIN_MARK}/static/images/chart-charging.png)`],
  [null, '编辑部值班提示', '今晚 22:00 至 23:00 进行例行维护，期间推送可能出现短暂延迟。'],
  [1, '气象部门发布寒潮蓝色预警', '受强冷空气影响，北方大部地区气温将下降 **8～10℃**。\n\n### 防御指南\n\n1. 注意添衣保暖\n2. 做好农作物防冻措施\n3. 驾车出行注意路面结冰'],
  [2, '多家银行下调存款挂牌利率', '调整涉及活期及定期多个品种，幅度在 5 至 20 个基点之间。\n\n> 业内人士指出，此举有助于稳定银行净息差。'],
  [3, '开源社区发布年度贡献报告', '报告显示，本年度新增贡献者数量同比增长 **32%**，其中学生开发者占比显著提升。'],
  [4, '国际航协：全球航空客运量恢复至高位', '国际航协最新数据显示，全球航空客运量已恢复至往年同期的 **103%**。'],
  [5, '快递业务量连续三周保持增长', '据行业监测，上周快递揽收量环比增长 **6.2%**。\n\n- 电商件占比 78%\n- 同城件增长最快'],
  [6, '服务条款更新通知', '我们更新了《用户服务协议》与《隐私政策》，主要调整数据保存期限的说明。\n\n更新将于**下周一**生效。'],
  [1, '全国中小学寒假时间陆续公布', '多地教育部门公布寒假安排，多数地区假期为 **4 周左右**。'],
  [2, '人民币汇率中间价小幅上调', '今日人民币对美元汇率中间价上调 35 个基点。\n\n> 市场人士认为，短期内汇率将在合理区间内双向波动。'],
  [3, '大模型推理成本一年下降近九成', '多家厂商公布的数据显示，主流模型每百万字推理成本较去年同期下降约 **88%**。\n\n1. 硬件迭代\n2. 推理框架优化\n3. 模型蒸馏'],
  // A picture's path as written, without the stand-in's address: the client takes a body's
  // addresses as they are, and this one shows what it does with one it cannot load.
  [4, '欧洲多国迎来强降雪天气', '强降雪导致部分机场航班延误，铁路运行受到影响。\n\n![降雪](/static/images/photo-snow.png)'],
  [5, '光伏组件价格企稳回升', '本周主流组件报价环比上涨 **1.5%**，为近半年来首次上涨。'],
  [2, '前十一个月外贸进出口保持稳定', '海关数据显示，前十一个月货物贸易进出口总值同比增长 **4.9%**。\n\n| 项目 | 同比 |\n|---|---|\n| 出口 | +6.7% |\n| 进口 | +2.4% |'],
  [3, '智能手机出货量第三季度回暖', '第三季度全球智能手机出货量同比增长 **5%**，折叠屏机型增速领先。'],
  [1, '冬季供暖全面启动', '北方各地集中供暖已全面启动，热线电话 24 小时受理报修。\n\n- 室温不达标可拨打热线\n- 报修后 24 小时内上门'],
  [null, '系统消息：推送通道切换演练', '本周四凌晨将进行推送通道切换演练，预计影响时长不超过 **5 分钟**。'],
  [4, '国际空间站完成新一轮货运补给', '货运飞船顺利对接，运送约 **2.5 吨**补给与科研物资。'],
  [6, '春节期间服务安排', '春节期间编辑部轮班值守，突发消息照常推送，常规栏目更新频率调整为每日两次。'],
  [2, '期货市场：黑色系品种集体走强', '螺纹钢、铁矿石主力合约午后拉升，涨幅均超 **2%**。'],
];

const ROUND_LABELS = ['追踪', '更新'];

function createdAt(now, index, count) {
  const minutesAgo = (count - index) * MESSAGE_SPACING_MINUTES + 5;
  const time = new Date(now.getTime() - minutesAgo * 60_000);
  time.setUTCMilliseconds(0);
  return time.toISOString().replace('.000Z', 'Z');
}

export function emptyMessage() {
  return {
    id: 0, title: '', body: '', link: null, channel_id: null, level: 'normal', type: 'message',
    images: [], cover: null, audio: null, is_recalled: false, created_at: '',
  };
}

function seededMessages(now) {
  const messages = [];
  for (let index = 0; index < SEEDED_MESSAGE_COUNT; index++) {
    const id = FIRST_MESSAGE_ID + index;
    const [channel, title, body] = STORIES[index % STORIES.length];
    const round = Math.floor(index / STORIES.length);
    const message = {
      ...emptyMessage(),
      id,
      title: round === 0 ? title : `${title}（${ROUND_LABELS[round - 1]}）`,
      body,
      channel_id: channel,
      created_at: createdAt(now, index, SEEDED_MESSAGE_COUNT),
    };
    if (index % 7 === 2) message.cover = `/static/images/cover-${id}.png`;
    if (index % 9 === 4) message.images = [`/static/images/photo-${id}-1.png`, `/static/images/photo-${id}-2.png`];
    if (index % 11 === 6) {
      message.audio = {
        id: `audio-${id}`, url: `/static/audio/brief-${id}.wav`, name: `语音播报 ${id}.wav`,
        size: AUDIO_BYTES, mime: 'audio/wav',
      };
    }
    if (index % 8 === 5) message.level = 'urgent';
    if (index % 5 === 3) message.link = `https://example.com/news/${id}`;
    messages.push(message);
  }
  return messages;
}

export function createState(now = new Date()) {
  const users = seededUsers();
  const tokens = new Map(Object.entries(SEEDED_TOKENS).map(([token, id]) => [token, id]));
  return {
    config: defaultConfig(),
    users,
    nextUserId: users.length + 1,
    tokens,
    channels: seededChannels(),
    messages: seededMessages(now),
    smsCodes: new Map(),
    smsLog: [],
    tickets: new Map(),
    uploads: new Map(),
    faults: [],
    requestLog: [],
  };
}
