// @vitest-environment node
import { describe, expect, it } from "vitest";
import { nameCompareFor } from "../src/explorer/nameCompare";
import { collatorFor, naturalMergeSort, visibleEntries } from "../src/explorer/model";
import { entry } from "./fakeShell";

const file = (path: string) => entry(path);
const folder = (path: string) => entry(path, "directory");

const kNames = [
  "", "a", "A", "b", "B", "Z", "z", "ab", "aB", "Ab", "a b", "a  b", "a-b", "a_b", "a.b", "a,b", "a~b", "a$b", "a+b",
  "a=b", "a|b", "a`b", "a^b", "a'b", 'a"b', "a(b)", "a[b]", "a{b}", "a@b", "a#b", "a%b", "a&b", "a*b", "a/b", "a\\b",
  "a!b", "a?b", "a:b", "a;b", "a<b", "a>b", "~start", "_start", "-start", ".hidden", "0", "00", "000", "1", "01", "001",
  "2", "10", "010", "9", "99", "100", "a0", "a00", "a1", "a01", "a2", "a10", "a010", "a1b", "a01b", "a1a", "a1.5",
  "a1.10", "file2.txt", "file10.txt", "file02.txt", "File2.TXT", "item-000100.txt", "item-99.txt", "item-1000.log",
  "1a", "1 a", "9z", "v1.2.3", "v1.10.0", "I", "i", "h", "j", "Ii", "iI", "IMG_0001.JPG", "img_0002.jpg", "README",
  "readme.md", "Makefile", "x".repeat(255), `n${"9".repeat(120)}`, `n${"1".repeat(121)}`, `n${"7".repeat(220)}`,
  // Long common starts, ending inside a digit run or a long one.
  "item-000099.txt", "item-0000100.txt", "item-000100.jpg", "item-0001000.txt", "a1b2", "a1b10", "a1b02c",
  `n${"7".repeat(221)}`, `n${"7".repeat(220)}a`, `n${"7".repeat(220)}8`,
  // Names outside printable ASCII, left to the collator.
  "é", "e", "É", "ea", "éa", "Ärger", "arger", "Zoë", "zoe", "çay", "cay", "Çay", "ılık", "ilik", "İstanbul", "istanbul",
  "Istanbul", "ğ", "g", "ş", "s", "ö", "o", "ü", "u", "日本", "ﬁle", "file", "a\u0001b", "a\tb", "a\u00a0b", "٣", "3",
  "a😀", "ß", "ss", "ǅ", "éa1", "éa2", "éa10", "ea10", "x\u0301a1", "x\u0301a2",
];

// The stable order that the collator itself gives.
function collatorOrder(names: readonly string[], collator: Intl.Collator): string[] {
  return names.map((name, index) => ({ name, index })).sort((a, b) => collator.compare(a.name, b.name) || a.index - b.index).map((item) => item.name);
}

// A fixed sequence of names, so that a failure repeats.
function* generatedNames(count: number): Generator<string> {
  const alphabet = [..." -_.~$()[]0123456789aAbBhHiIjJzZéÉıİçÇ"];
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  for (let made = 0; made < count; made += 1) {
    let name = "";
    for (let length = next() % 9; length > 0; length -= 1) name += alphabet[next() % alphabet.length];
    yield name;
  }
}

describe("the name comparison", () => {
  for (const language of ["en", "tr"] as const) {
    it(`orders names exactly as the collator does (${language})`, () => {
      const collator = collatorFor(language);
      const compare = nameCompareFor(collator);
      for (const a of kNames)
        for (const b of kNames) expect(compare(a, b), JSON.stringify([a, b])).toBe(Math.sign(collator.compare(a, b)));
      const generated = [...generatedNames(3000)];
      for (let index = 1; index < generated.length; index += 1) {
        const [a, b] = [generated[index - 1], generated[index]];
        expect(compare(a, b), JSON.stringify([a, b])).toBe(Math.sign(collator.compare(a, b)));
      }
      const shuffled = [...kNames, ...generated.slice(0, 500)].reverse();
      expect(naturalMergeSort(shuffled, compare)).toEqual(collatorOrder(shuffled, collator));
    });
  }

  it("compares names of printable ASCII without the collator, and others with it", () => {
    const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
    const compare = nameCompareFor(collator);
    const collatorCompare = collator.compare;
    let calls = 0;
    Object.defineProperty(collator, "compare", { get: () => ((calls += 1), collatorCompare) });
    expect([compare("item-000099.txt", "item-000100.txt"), compare("b", "a"), compare("", "a"), compare("a1", "a01")]).toEqual([-1, 1, -1, 0]);
    expect(calls).toBe(0);
    expect(compare("é", "f")).toBe(-1);
    expect(calls).toBe(1);
  });

  it("leaves every pair to a collator that ignores punctuation, and the order stays the collator's", () => {
    const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base", ignorePunctuation: true });
    const compare = nameCompareFor(collator);
    expect(compare("a-b", "ab")).toBe(0);
    expect(naturalMergeSort(kNames, compare)).toEqual(collatorOrder(kNames, collator));
  });

  it("gives the explorer's order by name in both directions, folders first", () => {
    const entries = [...kNames.filter((name) => name !== "" && !name.includes("/"))]
      .reverse()
      .map((name, index) => (index % 7 === 0 ? folder(`/${name}`) : file(`/${name}`)));
    const collator = collatorFor("en");
    const folders = entries.filter((entry) => entry.kind === "directory").map((entry) => entry.name);
    const files = entries.filter((entry) => entry.kind !== "directory").map((entry) => entry.name);
    const ascending = [...collatorOrder(folders, collator), ...collatorOrder(files, collator)];
    expect(visibleEntries(entries, true, "name", "ascending", collator).map((entry) => entry.name)).toEqual(ascending);
    // Descending reverses each group, while names that compare equal keep their listed order.
    const descending = (names: string[]) =>
      names.map((name, index) => ({ name, index })).sort((a, b) => collator.compare(b.name, a.name) || a.index - b.index).map((item) => item.name);
    expect(visibleEntries(entries, true, "name", "descending", collator).map((entry) => entry.name)).toEqual([
      ...descending(folders),
      ...descending(files),
    ]);
  });
});
