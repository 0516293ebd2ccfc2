// The layout check: what a person sees of a page must be whole. Run in the page, it
// reports visible text that is cut off where no ellipsis is meant, text covered by
// something else or lying on a control, controls laid over one another, and a
// see-through window whose empty edge would take clicks meant for what lies below.

/**
 * @param {{ allow?: string[][], windowSize?: { width: number, height: number } | null, takesClicks?: boolean }} options
 * @returns {string[]}
 */
export function layoutFaults({ allow = [], windowSize = null, takesClicks = true }) {
  const faults = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const css = (e) => getComputedStyle(e);
  const name = (e) => {
    if (!(e instanceof Element)) return String(e);
    const cls = typeof e.className === 'string' && e.className.trim() ? `.${e.className.trim().split(/\s+/).join('.')}` : '';
    return `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${cls}`;
  };
  const allowed = (a, b) => allow.some(([x, y]) => (a.matches(x) && b.matches(y)) || (a.matches(y) && b.matches(x)));
  const shown = (e) => {
    for (let n = e; n; n = n.parentElement) {
      const s = css(n);
      if (s.display === 'none' || s.visibility !== 'visible' || Number(s.opacity) < 0.05) return false;
    }
    return true;
  };
  const related = (a, b) => a === b || a.contains(b) || b.contains(a);
  // Shared borders of neighbours are no overlap.
  const inter = (a, b) => {
    const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    return w > 2 && h > 2 ? w * h : 0;
  };
  const inside = (r, box) => r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
  const apart = (r, box) => r.right <= box.left || r.left >= box.right || r.bottom <= box.top || r.top >= box.bottom;
  // The box inside an element's borders, where its overflow is cut.
  const clipBox = (e) => {
    const r = e.getBoundingClientRect();
    const left = r.left + e.clientLeft;
    const top = r.top + e.clientTop;
    return { left, top, right: left + e.clientWidth, bottom: top + e.clientHeight };
  };
  const cuts = (s) => [s.overflowX, s.overflowY].some((o) => o === 'hidden' || o === 'clip');
  const scrolls = (s) => [s.overflowX, s.overflowY].some((o) => o === 'auto' || o === 'scroll');
  const ellipsisMeant = (from, to) => {
    for (let n = from; n; n = n.parentElement) {
      if (css(n).textOverflow === 'ellipsis') return true;
      if (n === to) break;
    }
    return false;
  };

  // Text kept for screen readers only is drawn in a box of a pixel or less.
  const readerOnly = (e) => {
    for (let n = e; n; n = n.parentElement) {
      const s = css(n);
      if (s.clip !== 'auto' && s.position === 'absolute') return true;
      if (cuts(s) && (n.clientWidth <= 1 || n.clientHeight <= 1)) return true;
    }
    return false;
  };

  // Elements sliding or fading into place are looked at where they come to rest.
  for (const a of document.getAnimations()) {
    if (a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations !== Infinity) a.finish();
  }
  const moving = new Set(document.getAnimations()
    .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations !== Infinity)
    .map((a) => /** @type {KeyframeEffect} */ (a.effect).target)
    .filter(Boolean));
  const settled = (e) => { for (let n = e; n; n = n.parentElement) if (moving.has(n)) return false; return true; };
  // The floating layer (a fixed card or veil) an element belongs to, if any.
  const layerOf = (e) => { for (let n = e; n; n = n.parentElement) if (css(n).position === 'fixed') return n; return null; };

  // What the pointer would hit, as if nothing let it through.
  const veto = document.createElement('style');
  veto.textContent = '*, *::before, *::after { pointer-events: auto !important; }';
  document.head.append(veto);

  // A layer laid over the page on purpose: a sheet or veil over most of it, or a
  // floating card. What it covers is out of sight, not in a clash.
  const layerOver = (hit, e) => {
    for (let n = hit; n && n !== document.body; n = n.parentElement) {
      if (n.contains(e)) return false;
      const b = n.getBoundingClientRect();
      if (css(n).position === 'fixed' || b.width * b.height >= 0.4 * vw * vh) return true;
    }
    return false;
  };
  const pointsOf = (r) => {
    const y = (r.top + r.bottom) / 2;
    return [r.left + Math.min(3, r.width / 2), (r.left + r.right) / 2, r.right - Math.min(3, r.width / 2)]
      .filter((x) => x >= 0 && x < vw && y >= 0 && y < vh).map((x) => [x, y]);
  };
  const underLayer = (e, r) => pointsOf(r).every(([x, y]) => {
    const hit = document.elementFromPoint(x, y);
    return !!hit && !related(hit, e) && layerOver(hit, e);
  });

  const controls = [...document.querySelectorAll('button, input, select, textarea, a[href], video[controls]')]
    .filter((e) => shown(e) && settled(e))
    .map((e) => {
      let r = e.getBoundingClientRect();
      // A video's own controls are the strip along its bottom edge.
      if (e.tagName === 'VIDEO') r = { left: r.left, right: r.right, top: r.bottom - 40, bottom: r.bottom };
      return { e, r, layer: layerOf(e) };
    })
    .filter(({ e, r }) => r.right - r.left > 1 && r.bottom - r.top > 1 && !apart(r, { left: 0, top: 0, right: vw, bottom: vh })
      && !underLayer(e, r));

  // A box that cuts its overflow, moved sideways by a focus or a scroll into view,
  // shifts what it holds out of the window.
  for (const e of [document.scrollingElement, ...document.querySelectorAll('body *')]) {
    if (!e || (!e.scrollLeft && !e.scrollTop)) continue;
    const s = css(e);
    if (e === document.scrollingElement || cuts(s)) faults.push(`${name(e)} is scrolled by ${e.scrollLeft}, ${e.scrollTop} though it does not scroll`);
  }

  const texts = [];
  // The box a text flows in, when that box sits in a row beside others.
  const itemOf = (e) => {
    for (let n = e; n && n.parentElement; n = n.parentElement) {
      if (css(n).display.startsWith('inline') && !css(n).display.includes('flex')) continue;
      const p = css(n.parentElement);
      return p.display.includes('flex') && !p.flexDirection.startsWith('column') ? n : null;
    }
    return null;
  };
  const squeezed = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const owner = node.parentElement;
    if (!owner || !node.textContent.trim() || !shown(owner) || owner.closest('script, style, svg, option') || readerOnly(owner) || !settled(owner)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const label = `"${node.textContent.trim().slice(0, 30)}" (${name(owner)})`;
    for (const whole of range.getClientRects()) {
      if (whole.width < 1 || whole.height < 1) continue;
      // The part of the line that is drawn: what its clipping boxes let through.
      let r = { left: whole.left, top: whole.top, right: whole.right, bottom: whole.bottom, width: 0, height: 0 };
      let hidden = apart(r, { left: 0, top: 0, right: vw, bottom: vh });
      let cut = null;
      let ellipsis = null;
      for (let a = owner; a && !hidden && a !== document.documentElement; a = a.parentElement) {
        const s = css(a);
        if (!cuts(s) && !scrolls(s)) continue;
        const box = clipBox(a);
        // Scrolled out of sight is hidden; cut away whole by a box that does not
        // scroll is cut off as much as a part of it would be.
        if (apart(r, box) && scrolls(s)) hidden = true;
        else if (!inside(r, box) && !scrolls(s)) {
          if (ellipsisMeant(owner, a)) ellipsis = a;
          else if (!cut) cut = name(a);
        }
        r = { left: Math.max(r.left, box.left), top: Math.max(r.top, box.top), right: Math.min(r.right, box.right), bottom: Math.min(r.bottom, box.bottom) };
      }
      r.width = r.right - r.left;
      r.height = r.bottom - r.top;
      if (hidden) continue;
      if (!cut && !inside(r, { left: 0, top: 0, right: vw, bottom: vh })) cut = 'the window';
      // Under a sheet, a veil or a floating card the text is out of sight.
      if (r.width >= 1 && r.height >= 1 && underLayer(owner, r)) continue;
      if (cut) faults.push(`${label} is cut off by ${cut}`);
      if (r.width < 1 || r.height < 1) continue;
      // An ellipsis is for text longer than the room there is, not for a card kept
      // narrower than the column it stands in.
      for (let a = ellipsis; a && a !== document.body; a = a.parentElement) {
        const s = css(a);
        const limit = parseFloat(s.maxWidth);
        const parent = a.parentElement;
        const card = parseFloat(s.borderTopWidth) > 0 || !/^(transparent|rgba\(.*, 0\))$/.test(s.backgroundColor);
        if (!Number.isFinite(limit) || !parent || !card) continue;
        const width = a.getBoundingClientRect().width;
        if (width >= limit - 0.5 && parent.clientWidth - width > 8) {
          faults.push(`${label} is cut short by the ${Math.round(limit)} px limit of ${name(a)} though ${name(parent)} has room`);
          break;
        }
      }
      texts.push({ owner, r, label, layer: layerOf(owner) });
      squeezed.add(itemOf(owner));
      // Whatever else lies on top of the text where it is drawn.
      for (const [x, y] of pointsOf(r)) {
        const hit = document.elementFromPoint(x, y);
        if (!hit || related(hit, owner) || allowed(hit, owner) || layerOver(hit, owner)) continue;
        faults.push(`${label} is covered by ${name(hit)}`);
        break;
      }
    }
  }
  veto.remove();

  // A short label broken over lines beside its neighbours has been squeezed into a column.
  for (const item of squeezed) {
    if (!item) continue;
    const text = item.textContent.trim();
    if (!text || text.length > 40) continue;
    // Lines of its text: pieces of text that share no height are on different lines.
    const lines = [];
    const words = document.createTreeWalker(item, NodeFilter.SHOW_TEXT);
    for (let t = words.nextNode(); t; t = words.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(t);
      for (const r of range.getClientRects()) {
        if (r.width < 1) continue;
        const line = lines.find((l) => r.top < l.bottom - 2 && r.bottom > l.top + 2);
        if (line) Object.assign(line, { top: Math.min(line.top, r.top), bottom: Math.max(line.bottom, r.bottom) });
        else lines.push({ top: r.top, bottom: r.bottom });
      }
    }
    if (lines.length > 1) faults.push(`"${text.slice(0, 30)}" (${name(item)}) is squeezed onto ${lines.length} lines`);
  }

  for (const t of texts) {
    for (const c of controls) {
      if (c.layer !== t.layer || related(c.e, t.owner) || allowed(c.e, t.owner)) continue;
      if (inter(t.r, c.r) > 0) faults.push(`${t.label} lies on ${name(c.e)}`);
    }
  }
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const [a, b] = [texts[i], texts[j]];
      if (a.layer === b.layer && !related(a.owner, b.owner) && inter(a.r, b.r) > 0) faults.push(`${a.label} overlaps ${b.label}`);
    }
  }
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const [a, b] = [controls[i], controls[j]];
      if (a.layer !== b.layer || related(a.e, b.e) || allowed(a.e, b.e)) continue;
      if (inter(a.r, b.r) > 0) faults.push(`${name(a.e)} overlaps ${name(b.e)}`);
    }
  }

  // A system tooltip follows the pointer, not the page: it stays on screen until the
  // pointer moves, even when the view it belongs to has slid out of sight (hidden, yet
  // still laid out where it was).
  const pointer = /** @type {any} */ (window).__ondaraPointer;
  const tip = pointer && pointer.tip;
  const laidOut = (e) => { for (let n = e; n; n = n.parentElement) if (css(n).display === 'none') return false; return true; };
  if (tip && tip.isConnected && tip.getAttribute('title') && laidOut(tip) && !shown(tip)) {
    faults.push(`the tooltip "${tip.getAttribute('title')}" of ${name(tip)} stays under the pointer though ${name(tip)} is gone`);
  }

  // A see-through window takes the clicks on all of its area: it must end where its
  // content ends (a few pixels of margin aside).
  const clear = (e) => css(e).backgroundColor === 'rgba(0, 0, 0, 0)';
  if (takesClicks && windowSize && clear(document.documentElement) && clear(document.body)) {
    const boxes = [...document.body.children].filter(shown).map((e) => e.getBoundingClientRect()).filter((r) => r.width && r.height);
    if (boxes.length) {
      const right = Math.max(...boxes.map((r) => r.right));
      const bottom = Math.max(...boxes.map((r) => r.bottom));
      const left = Math.min(...boxes.map((r) => r.left));
      const top = Math.min(...boxes.map((r) => r.top));
      const gap = Math.max(left, top, windowSize.width - right, windowSize.height - bottom);
      if (gap > 8) {
        faults.push(`the window (${windowSize.width} × ${windowSize.height}) reaches ${Math.round(gap)} px beyond what it shows`);
      }
    }
  }
  return [...new Set(faults)];
}
