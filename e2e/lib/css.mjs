// Reads a built style sheet's text into its rules, and compares them with the rules the engine
// parsed from the same sheet: a rule or a declaration the engine did not understand is silently
// missing from its object model, and only a comparison with the file shows it.

/** Rules of a style sheet in source order: style rules and keyframes, with their enclosing at-rules. */
export function parseCssRules(text) {
  const src = stripComments(text);
  let at = 0;

  function readUntil(stops) {
    let depth = 0;
    let quote = null;
    const start = at;
    for (; at < src.length; at++) {
      const c = src[at];
      if (quote) {
        if (c === '\\') at++;
        else if (c === quote) quote = null;
      } else if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')') depth--;
      else if (depth === 0 && stops.includes(c)) break;
    }
    return src.slice(start, at);
  }

  function block(context) {
    const rules = [];
    for (;;) {
      const prelude = readUntil(['{', '}', ';']).trim();
      if (at >= src.length) return rules;
      const c = src[at++];
      if (c === '}') return rules;
      if (c === ';') continue; // statement at-rule such as @charset
      if (/^@(media|supports|layer|document)\b/i.test(prelude)) {
        rules.push(...block([...context, prelude]));
      } else if (/^@(-webkit-)?keyframes\b/i.test(prelude)) {
        const name = prelude.replace(/^@(-webkit-)?keyframes\s*/i, '').trim();
        const frames = [];
        for (;;) {
          const key = readUntil(['{', '}']).trim();
          if (src[at++] === '}' || at > src.length) break;
          const body = readUntil(['}']);
          at++;
          frames.push({ key, props: declarations(body) });
        }
        rules.push({ context, keyframes: name, frames });
      } else {
        const body = readUntil(['}']);
        at++;
        rules.push({ context, selector: prelude, props: declarations(body) });
      }
    }
  }

  return block([]);
}

function declarations(body) {
  const names = [];
  let rest = body;
  while (rest.trim()) {
    const end = splitDeclaration(rest);
    const one = rest.slice(0, end).trim();
    rest = rest.slice(end + 1);
    if (!one) continue;
    const name = one.slice(0, one.indexOf(':')).trim();
    // Custom property names keep their case; every other name is case-insensitive.
    names.push(name.startsWith('--') ? name : name.toLowerCase());
  }
  return names;
}

function stripComments(text) {
  let out = '';
  let quote = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      out += c;
      if (c === '\\') out += text[++i] ?? '';
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
      out += c;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 1;
    } else out += c;
  }
  return out;
}

/** Index of the semicolon that ends the first declaration (or the text's length). */
function splitDeclaration(text) {
  let depth = 0;
  let quote = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ';' && depth === 0) return i;
  }
  return text.length;
}

/**
 * Runs inside the page: walks the engine's rules of the sheet whose address ends with `sheetFile`
 * (or whose owner element has the id `sheetId`) and reports every difference from `expected` (the output of parseCssRules on the same file).
 */
export function compareWithEngine({ sheetFile, sheetId, expected }) {
  const normalSelector = (s) => s.replace(/\s+/g, '').replace(/["']/g, '').replace(/::/g, ':');
  const normalMedia = (s) =>
    s
      .replace(/^@media\s*/i, '')
      .replace(/\s+/g, '')
      .toLowerCase();
  const normalKey = (k) =>
    k
      .replace(/\s+/g, '')
      .replace(/^from$/, '0%')
      .replace(/^to$/, '100%');
  const sheet = [...document.styleSheets].find((s) =>
    sheetId ? s.ownerNode?.id === sheetId : (s.href ?? '').endsWith(sheetFile),
  );
  if (!sheet) return { problems: [`no style sheet ${sheetFile ?? sheetId} in the page`], engineCount: 0 };

  const engine = [];
  (function walk(rules, context) {
    for (const rule of rules) {
      if (rule instanceof CSSMediaRule) walk(rule.cssRules, [...context, `@media ${rule.media.mediaText}`]);
      else if (rule instanceof CSSSupportsRule) walk(rule.cssRules, [...context, `@supports ${rule.conditionText}`]);
      else if (rule instanceof CSSKeyframesRule) engine.push({ context, keyframes: rule.name, rule });
      else if (rule instanceof CSSStyleRule) engine.push({ context, selector: rule.selectorText, rule });
      else engine.push({ context, other: rule.cssText });
    }
  })(sheet.cssRules, []);

  const problems = [];
  // A shorthand followed by one of its longhands (font, then font-size) no longer serialises as a
  // shorthand; its longhands still show that it was kept.
  const kept = (style, prop) =>
    style.getPropertyValue(prop) !== '' || (!prop.startsWith('--') && [...style].some((n) => n.startsWith(`${prop}-`)));
  const missingProps = (style, props, where) => {
    for (const prop of props) if (!kept(style, prop)) problems.push(`${where}: ${prop} dropped`);
  };
  if (engine.length !== expected.length)
    problems.push(`the file has ${expected.length} rules, the engine kept ${engine.length}`);
  const sameRule = (want, got) =>
    want.selector !== undefined
      ? got.selector !== undefined && normalSelector(got.selector) === normalSelector(want.selector)
      : got.keyframes === want.keyframes;
  // The engine's rules are the file's rules minus the ones it dropped, in the same order.
  let j = 0;
  for (const [i, want] of expected.entries()) {
    const got = engine[j];
    const where = `rule ${i} (${want.selector ?? `@keyframes ${want.keyframes}`})`;
    if (!got || !sameRule(want, got)) {
      problems.push(`${where}: dropped`);
      continue;
    }
    j++;
    const wantContext = want.context.map(normalMedia).join(' ');
    const gotContext = got.context.map(normalMedia).join(' ');
    if (got.context.some((c) => /not all/.test(c))) problems.push(`${where}: media query not understood`);
    else if (wantContext !== gotContext) problems.push(`${where}: inside "${gotContext}", expected "${wantContext}"`);
    if (want.selector !== undefined) {
      missingProps(got.rule.style, want.props, where);
      continue;
    }
    const frames = [...got.rule.cssRules];
    if (frames.length !== want.frames.length)
      problems.push(`${where}: ${frames.length} frames kept of ${want.frames.length}`);
    for (const frame of want.frames) {
      const keptFrame = frames.find((f) => normalKey(f.keyText) === normalKey(frame.key));
      if (!keptFrame) problems.push(`${where}: frame ${frame.key} dropped`);
      else missingProps(keptFrame.style, frame.props, `${where} ${frame.key}`);
    }
  }
  return { problems, engineCount: engine.length };
}
