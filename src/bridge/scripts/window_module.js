// Drag regions: a press on an element marked with data-shell-drag-region starts a window drag; a double press
// toggles maximisation.
const osName = __TEMPLATE_os_name__;
const attribute = 'data-shell-drag-region';
const clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
const clickableRoles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

function isClickable(element) {
  if (clickableTags.includes(element.tagName)) return true;
  if (element.hasAttribute('contenteditable') && element.getAttribute('contenteditable') !== 'false') return true;
  if (element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1') return true;
  const role = element.getAttribute('role');
  return role !== null && clickableRoles.includes(role);
}

// Walks the event's path from its target outward, looking at HTML elements only.
function inDragRegion(event) {
  const path = event.composedPath();
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) continue;
    if (!element.hasAttribute(attribute)) {
      if (isClickable(element)) return false;
      continue;
    }
    const value = element.getAttribute(attribute);
    if (value === 'false') return false;
    if (value === 'deep') return true;
    if (value === '' || value === 'true') return element === path[0];
  }
  return false;
}

function qualifies(event, counts) {
  return event.button === 0 && counts.includes(event.detail) && inDragRegion(event);
}

if (osName === 'macos') {
  // There a drag starts on press and maximising happens on the second release.
  document.addEventListener('mousedown', (event) => {
    if (!qualifies(event, [1])) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    window.__SHELL_INTERNALS__.invoke('plugin:window|start_dragging');
  });
  document.addEventListener('mouseup', (event) => {
    if (!qualifies(event, [2])) return;
    window.__SHELL_INTERNALS__.invoke('plugin:window|internal_toggle_maximize');
  });
} else {
  document.addEventListener('mousedown', (event) => {
    if (!qualifies(event, [1, 2])) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const name = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__SHELL_INTERNALS__.invoke('plugin:window|' + name);
  });
}
