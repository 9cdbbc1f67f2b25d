// A name comparison that gives exactly the collator's order (numeric, base sensitivity) at a
// fraction of its cost. A collator comparison is costly when repeated over a big folder, so two
// names made only of printable ASCII characters are compared here directly: each character by its
// rank among the printable characters as the collator orders them alone, and each run of digits
// by its value (the count of its digits after leading zeros, then those digits), as the
// collator's numeric ordering does. Any other pair goes to the collator itself, so a mixed list
// still sorts exactly as the collator sorts it.
//
// The ranks are read from the collator itself, so a language that orders letters its own way (the
// Turkish dotless I) gets its own table. When the collator does not behave as this assumes
// (ignorable punctuation, a character among the digits, a sample that orders otherwise), every
// pair goes to the collator.

export type NameCompare = (a: string, b: string) => number;

const kFirstPrintable = 0x20;
const kLastPrintable = 0x7e;
// Longer digit runs are cut into pieces by the collator; names with them are left to it.
const kLongestDigitRun = 200;
const kZero = 0x30;

function isDigitCode(code: number): boolean {
  return code >= kZero && code <= 0x39;
}

function isPrintable(code: number): boolean {
  return code >= kFirstPrintable && code <= kLastPrintable;
}

// Pairs whose order the comparison must reproduce before it is trusted.
const kSamples = [
  "", "a", "A", "ab", "a b", "a-b", "a_b", "a.b", "a~b", "a1", "a01", "a001b", "a2", "a10", "a10b", "a9z", "a 10",
  "file0", "file00", "file000x", "Z", "z9", "item-000100.txt", "item-99.txt", "I", "i", "h", "j", "$x", "~x", "0", "9x",
  "10", "README", "readme.md", "read_me", "[a]", "(a)", "{a}", "a'b", "a\"b", "#1", "@home", "x+y", "x=y", "^", "|", "`",
];

// Compares two names of printable ASCII; null when a character outside it is met or a digit run is
// too long, which leaves the pair to the collator.
function compareAscii(ranks: Uint8Array, digitRank: number, a: string, b: string): number | null {
  const lengthA = a.length;
  const lengthB = b.length;
  // A common start of printable characters compares equal, so the comparison starts after it, or
  // at the start of the digit run it ends in, which is compared by its value. The names of a big
  // folder share long starts ("item-000"), so this is most of the work of a pair.
  const shorter = Math.min(lengthA, lengthB);
  let common = 0;
  let digits = 0;
  while (common < shorter) {
    const code = a.charCodeAt(common);
    if (code !== b.charCodeAt(common) || !isPrintable(code)) break;
    digits = isDigitCode(code) ? digits + 1 : 0;
    if (digits > kLongestDigitRun) break;
    common += 1;
  }
  while (common > 0 && isDigitCode(a.charCodeAt(common - 1))) common -= 1;
  let i = common;
  let j = common;
  while (i < lengthA && j < lengthB) {
    const codeA = a.charCodeAt(i);
    const codeB = b.charCodeAt(j);
    if (!isPrintable(codeA) || !isPrintable(codeB)) return null;
    const digitA = isDigitCode(codeA);
    const digitB = isDigitCode(codeB);
    if (!digitA || !digitB) {
      const rankA = digitA ? digitRank : ranks[codeA - kFirstPrintable];
      const rankB = digitB ? digitRank : ranks[codeB - kFirstPrintable];
      if (rankA !== rankB) return rankA - rankB;
      i += 1;
      j += 1;
      continue;
    }
    // Two digit runs: by value, that is by the count of digits after leading zeros, then digit by digit.
    let endA = i;
    while (endA < lengthA && isDigitCode(a.charCodeAt(endA))) endA += 1;
    let endB = j;
    while (endB < lengthB && isDigitCode(b.charCodeAt(endB))) endB += 1;
    if (endA - i > kLongestDigitRun || endB - j > kLongestDigitRun) return null;
    while (i < endA && a.charCodeAt(i) === kZero) i += 1;
    while (j < endB && b.charCodeAt(j) === kZero) j += 1;
    if (endA - i !== endB - j) return endA - i - (endB - j);
    for (; i < endA; i += 1, j += 1) {
      const difference = a.charCodeAt(i) - b.charCodeAt(j);
      if (difference !== 0) return difference;
    }
  }
  // One name is a prefix of the other; the rest must still be printable ASCII to be ordered here.
  const longer = (i < lengthA ? 1 : 0) - (j < lengthB ? 1 : 0);
  for (; i < lengthA; i += 1) if (!isPrintable(a.charCodeAt(i))) return null;
  for (; j < lengthB; j += 1) if (!isPrintable(b.charCodeAt(j))) return null;
  return longer;
}

function buildCompare(collator: Intl.Collator): NameCompare {
  const fallback: NameCompare = (a, b) => collator.compare(a, b);
  const printable: string[] = [];
  for (let code = kFirstPrintable; code <= kLastPrintable; code += 1) printable.push(String.fromCharCode(code));
  // A character the collator ignores would vanish from its order; ranks cannot say that.
  for (const char of printable) if (!isDigitCode(char.charCodeAt(0)) && collator.compare(`a${char}b`, "ab") === 0) return fallback;
  const ordered = [...printable].sort(collator.compare);
  const ranks = new Uint8Array(printable.length);
  let rank = 0;
  ordered.forEach((char, position) => {
    if (position > 0 && collator.compare(ordered[position - 1], char) !== 0) rank += 1;
    ranks[char.charCodeAt(0) - kFirstPrintable] = rank;
  });
  const rankOf = (char: string) => ranks[char.charCodeAt(0) - kFirstPrintable];
  // The digits must be one block of their own, in their numeric order.
  const zero = rankOf("0");
  for (let digit = 0; digit <= 9; digit += 1) if (rankOf(String(digit)) !== zero + digit) return fallback;
  for (const char of printable)
    if (!isDigitCode(char.charCodeAt(0)) && rankOf(char) >= zero && rankOf(char) <= zero + 9) return fallback;
  const compare: NameCompare = (a, b) => {
    const order = compareAscii(ranks, zero, a, b);
    return order === null ? collator.compare(a, b) : Math.sign(order);
  };
  for (const a of kSamples) for (const b of kSamples) if (compare(a, b) !== Math.sign(collator.compare(a, b))) return fallback;
  return compare;
}

const kCompares = new WeakMap<Intl.Collator, NameCompare>();

// The collator's order of two names, computed more cheaply where it can be.
export function nameCompareFor(collator: Intl.Collator): NameCompare {
  let compare = kCompares.get(collator);
  if (!compare) {
    compare = buildCompare(collator);
    kCompares.set(collator, compare);
  }
  return compare;
}
