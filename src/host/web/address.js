// The page's address. Its query takes the native program's machine options (?cpu=286,
// ?v86, ?xms=none, ?xms=2.00, ?xms-free=1000) and the page's own (&draw=webgl or
// &draw=canvas: how it draws; &integer: whole pixels, as the window's --integer;
// &stats: the page's figures); ?hash runs the deterministic mode instead, with its own
// options (&esc-down=N&esc-up=M, Esc's script; &from=N&to=M, a range). After #, where
// to start: #refresh=N or #t=SECONDS.

// Each option either becomes the native program's (`program`), or is the page's own;
// `value` says what it takes: 'any' (the program checks it), a list, or 'none' (a
// flag, which takes 1, yes, on or true too). Options marked `hash` belong to the
// deterministic mode only.
const AddressOptions = {
  cpu: { program: '--cpu', value: 'any' },
  v86: { program: '--v86', value: 'none' },
  xms: { program: '--xms', value: 'any' },
  'xms-free': { program: '--xms-free', value: 'any' },
  'esc-down': { program: '--esc-down', value: 'any', hash: true },
  'esc-up': { program: '--esc-up', value: 'any', hash: true },
  from: { program: '--from', value: 'any', hash: true },
  to: { program: '--to', value: 'any', hash: true },
  hash: { value: 'none' },
  draw: { value: ['webgl', 'canvas'] },
  stats: { value: 'none' },
  integer: { value: 'none' },
};
const FlagValues = ['', '1', 'yes', 'on', 'true'];
// U+0000 to U+001F and U+007F to U+009F: bytes no option's value holds.
const ControlCharacter = /[\u0000-\u001f\u007f-\u009f]/;
const query = new URLSearchParams(location.search);

// Whether the address asks for the deterministic mode.
export const hashMode = query.has('hash');

// Text from the address, shown safely: control characters as \uXXXX.
export const visible = (text) => text.replace(/[\u0000-\u001f\u007f-\u009f]/g,
  (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));

// The native program's arguments and the page's own options for this address, and
// where it says to start; throws an Error that says what is wrong with it.
export function readAddress() {
  const args = hashMode ? ['record', '-', '--format', 'hash'] : [];
  const own = {};
  const names = Object.keys(AddressOptions).filter((name) => hashMode || !AddressOptions[name].hash);
  for (const [name, value] of query) {
    if (ControlCharacter.test(name)) {
      throw new Error(`the option '${visible(name)}' holds a control character, which no option's name does`);
    }
    const option = AddressOptions[name];
    if (!option) {
      throw new Error(`the page takes ${names.join(', ')}, not '${visible(name)}'`);
    }
    if (ControlCharacter.test(value)) {
      throw new Error(`the value of ${name} holds a control character (${visible(value.match(ControlCharacter)[0])}), ` +
                      'which no value does');
    }
    if (option.hash && !hashMode) {
      throw new Error(`${name} belongs to the deterministic mode: add hash to the address`);
    }
    if (option.value === 'none' && !FlagValues.includes(value)) {
      throw new Error(`${name} takes no value (or 1), not '${value}'`);
    }
    if (Array.isArray(option.value) && !option.value.includes(value)) {
      throw new Error(`${name} is ${option.value.join(' or ')}, not '${value}'`);
    }
    if (option.program) {
      args.push(option.program);
      if (option.value !== 'none') args.push(value);
    } else {
      own[name] = value;
    }
  }
  return { args, own, start: startInAddress() };
}

// The times #t= takes: seconds (35.5, or 35.5s), or minutes and seconds (0:35.5,
// 1:02:03.5), as the native program's --from takes them.
const Times = [/^\d{1,9}(\.\d{1,9})?s?$/, /^\d{1,8}:[0-5]?\d(\.\d{1,9})?$/, /^\d{1,8}:[0-5]?\d:[0-5]?\d(\.\d{1,9})?$/];

// Where the address says to start: { refresh } for #refresh=N, { time } for #t=TIME
// (the program's form of it: "35.5s" for #t=35.5), either with `play` if &play
// follows; or null. Throws an Error that says what is wrong with it.
export function startInAddress() {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const refresh = fragment.get('refresh');
  const seconds = fragment.get('t');
  const play = fragment.has('play');
  if (refresh !== null && seconds !== null) throw new Error('#refresh and #t both say where to start: give one');
  if (refresh !== null) {
    if (!/^[0-9]{1,9}$/.test(refresh)) throw new Error(`#refresh takes a refresh number, not '${visible(refresh)}'`);
    return { refresh: Number(refresh), play };
  }
  if (seconds !== null) {
    if (!Times.some((form) => form.test(seconds))) {
      throw new Error(`#t takes seconds (35.5) or minutes and seconds (0:35.5), not '${visible(seconds)}'`);
    }
    return { time: /^[\d.]+$/.test(seconds) ? seconds + 's' : seconds, text: seconds, play };
  }
  return null;
}

// The command line's messages, in the address's terms.
export const inAddressTerms = (text) => text.replace(/--(cpu|v86|xms-free|xms|esc-down|esc-up|from|to)\b/g, '$1');
