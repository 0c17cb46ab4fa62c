// The bridge's side in the isolated script world, injected into every frame.
// The names between at-signs are filled in with the application's own when
// the bridge is set up.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['@handler@'];
  if (!channel) return;
  const top = window === window.top;
  const send = (operation, args) =>
    channel.postMessage(JSON.stringify({ operation, args, address: location.href, top }))
      .then((text) => JSON.parse(text))
      .catch((e) => ({ error: { kind: 'failed', message: String((e && e.message) || e) } }));

  window.addEventListener('@invoke_event@', (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!call || typeof call.operation !== 'string') return;
    send(call.operation, call.args === undefined ? {} : call.args).then((answer) => {
      answer.id = call.id;
      window.dispatchEvent(new CustomEvent('@reply_event@', { detail: JSON.stringify(answer) }));
    });
  });

  window['@deliver@'] = (text) =>
    window.dispatchEvent(new CustomEvent('@listener_event@', { detail: text }));

  // The child-process facility's link handler: a new-window link to the web,
  // a mail address or a phone number goes to the system's opener, never to a
  // new web view. The opener is granted to no page, so nothing opens. A link
  // to the page's own origin stays with the window, which opens it in a
  // window of its own when the application allows that origin, and opens
  // nothing otherwise.
  window.addEventListener('click', (event) => {
    const path = event.composedPath ? event.composedPath() : [event.target];
    const link = path.find((node) => node instanceof HTMLAnchorElement);
    if (!link || link.target !== '_blank') return;
    const href = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    if (/^https?:$/.test(location.protocol) && link.origin === location.origin) return;
    event.preventDefault();
    send('child_process|open', { path: href });
  }, true);
})();
