// Stand-in for the built pages: connects the bridge and ends the splash, so the program runs
// before the pages have been built.
new QWebChannel(qt.webChannelTransport, (channel) => {
  const bridge = channel.objects.bridge;
  let next = 0;
  const pending = new Map();
  bridge.reply.connect((id, ok, text) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    ok ? call.resolve(JSON.parse(text)) : call.reject(new Error(text));
  });
  window.hostInvoke = (command, args = {}) =>
    new Promise((resolve, reject) => {
      const id = String(++next);
      pending.set(id, { resolve, reject });
      bridge.invoke(id, command, JSON.stringify(args));
    });
  window.hostEvents = [];
  bridge.event.connect((name, payload) => window.hostEvents.push([name, JSON.parse(payload)]));
  if (document.body.dataset.page === 'index') window.hostInvoke('finish_splash').catch(() => {});
});
