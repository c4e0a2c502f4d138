// Gives a page that paints nothing of its own (no background, the default black text: a server's bare error page)
// the offline page's colours, so that it can be read on the window's dark background. A page with colours of its
// own is left as it is.
(() => {
  const root = document.documentElement;
  if (!root) return;
  const clear = (colour) => colour === 'transparent' || /^rgba\(.*,\s*0\)$/.test(colour);
  const rootStyle = getComputedStyle(root);
  const bodyStyle = document.body ? getComputedStyle(document.body) : rootStyle;
  if (!clear(rootStyle.backgroundColor) || !clear(bodyStyle.backgroundColor)) return;
  if (bodyStyle.color !== 'rgb(0, 0, 0)') return;
  const style = document.createElement('style');
  style.textContent = 'html { color-scheme: dark; background: #101016; color: #fff; font: 15px/1.5 system-ui, sans-serif; }' +
                      ' a { color: #fff; }';
  (document.head || root).appendChild(style);
})();
