// Sort keys for entry names. A collator comparison is costly when repeated over a big folder, so a
// name made only of printable ASCII characters gets a key text once, whose plain order (code unit by
// code unit) is exactly the collator's order (numeric, base sensitivity): each character becomes its
// rank among the printable characters as the collator orders them alone, and each run of digits
// becomes a digit mark, the count of its digits after leading zeros and those digits. Other names
// get no key and are compared by the collator itself, so a mixed list still sorts exactly as the
// collator sorts it.
//
// The ranks are read from the collator itself, so a language that orders letters its own way (the
// Turkish dotless I) gets its own table. When the collator does not behave as the keys assume
// (ignorable punctuation, a character among the digits, a sample that orders otherwise), no name
// gets a key.

export type NameKey = string | null;

export interface NameKeyer {
  key(name: string): NameKey;
}

const kFirstPrintable = 0x20;
const kLastPrintable = 0x7e;
// Longer digit runs are cut into pieces by the collator; names with them are left to it.
const kLongestDigitRun = 200;
const kKeyBase = 0x40;
const kLengthBase = 0x100;

function isDigitCode(code: number): boolean {
  return code >= 0x30 && code <= 0x39;
}

// Names whose order the keys must reproduce before they are trusted.
const kSamples = [
  "", "a", "A", "ab", "a b", "a-b", "a_b", "a.b", "a~b", "a1", "a01", "a001b", "a2", "a10", "a10b", "a9z", "a 10",
  "file0", "file00", "file000x", "Z", "z9", "item-000100.txt", "item-99.txt", "I", "i", "h", "j", "$x", "~x", "0", "9x",
  "10", "README", "readme.md", "read_me", "[a]", "(a)", "{a}", "a'b", "a\"b", "#1", "@home", "x+y", "x=y", "^", "|", "`",
];

class AsciiKeyer implements NameKeyer {
  constructor(
    private readonly ranks: Int32Array,
    private readonly digitMark: string,
  ) {}

  key(name: string): NameKey {
    let key = "";
    const length = name.length;
    let index = 0;
    while (index < length) {
      const code = name.charCodeAt(index);
      if (code < kFirstPrintable || code > kLastPrintable) return null;
      if (!isDigitCode(code)) {
        key += String.fromCharCode(kKeyBase + this.ranks[code - kFirstPrintable]);
        index += 1;
        continue;
      }
      let start = index;
      while (index < length && isDigitCode(name.charCodeAt(index))) index += 1;
      if (index - start > kLongestDigitRun) return null;
      while (start < index && name.charCodeAt(start) === 0x30) start += 1;
      key += this.digitMark + String.fromCharCode(kLengthBase + (index - start)) + name.slice(start, index);
    }
    return key;
  }
}

const kNoKeys: NameKeyer = { key: () => null };

// The collator's order of two names with keys, or of any two names.
export function compareKeyed(collator: Intl.Collator, a: string, aKey: NameKey, b: string, bKey: NameKey): number {
  if (aKey !== null && bKey !== null) return aKey < bKey ? -1 : aKey > bKey ? 1 : 0;
  return collator.compare(a, b);
}

function buildKeyer(collator: Intl.Collator): NameKeyer {
  const printable: string[] = [];
  for (let code = kFirstPrintable; code <= kLastPrintable; code += 1) printable.push(String.fromCharCode(code));
  // A character the collator ignores would vanish from its order; the keys cannot say that.
  for (const char of printable) if (!isDigitCode(char.charCodeAt(0)) && collator.compare(`a${char}b`, "ab") === 0) return kNoKeys;
  const ordered = [...printable].sort(collator.compare);
  const ranks = new Int32Array(printable.length);
  let rank = 0;
  ordered.forEach((char, position) => {
    if (position > 0 && collator.compare(ordered[position - 1], char) !== 0) rank += 1;
    ranks[char.charCodeAt(0) - kFirstPrintable] = rank;
  });
  const rankOf = (char: string) => ranks[char.charCodeAt(0) - kFirstPrintable];
  // The digits must be one block of their own, in their numeric order.
  const zero = rankOf("0");
  for (let digit = 0; digit <= 9; digit += 1) if (rankOf(String(digit)) !== zero + digit) return kNoKeys;
  for (const char of printable)
    if (!isDigitCode(char.charCodeAt(0)) && rankOf(char) >= zero && rankOf(char) <= zero + 9) return kNoKeys;
  const keyer = new AsciiKeyer(ranks, String.fromCharCode(kKeyBase + zero));
  for (const a of kSamples)
    for (const b of kSamples) {
      const expected = Math.sign(collator.compare(a, b));
      if (compareKeyed(collator, a, keyer.key(a), b, keyer.key(b)) !== expected) return kNoKeys;
    }
  return keyer;
}

const kKeyers = new WeakMap<Intl.Collator, NameKeyer>();

export function keyerFor(collator: Intl.Collator): NameKeyer {
  let keyer = kKeyers.get(collator);
  if (!keyer) {
    keyer = buildKeyer(collator);
    kKeyers.set(collator, keyer);
  }
  return keyer;
}
