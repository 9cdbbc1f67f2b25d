// @vitest-environment node
import { describe, expect, it } from "vitest";
import { breadcrumbs, childPath, formatBytes, formatDate, parentPath } from "../src/format/format";

describe("formatBytes", () => {
  it("writes sizes in the unit and number style of the language", () => {
    const KB = 1024;
    const MB = KB * KB;
    const PB = MB * MB * KB;
    const cases: Array<[number, "en" | "tr", string]> = [
      [0, "en", "0 B"],
      [-5, "en", "0 B"],
      [Number.NaN, "tr", "0 B"],
      [Number.POSITIVE_INFINITY, "en", "0 B"],
      [512.4, "en", "512 B"],
      [1023, "en", "1023 B"],
      [1024, "en", "1 KB"],
      [1536, "en", "1.5 KB"],
      [1536, "tr", "1,5 KB"],
      [1048575, "en", "1,024 KB"],
      [150.25 * MB, "en", "150.3 MB"],
      [99.996 * MB, "en", "100 MB"],
      [1.005 * KB * MB, "en", "1.01 GB"],
      [2048 * PB, "en", "2,048 PB"],
      [2048 * PB, "tr", "2.048 PB"],
      [5 * 1024 ** 6, "en", "5,120 PB"],
      [12.345 * MB, "tr", "12,35 MB"],
    ];
    for (const [bytes, language, text] of cases) expect(formatBytes(bytes, language), `${bytes} ${language}`).toBe(text);
  });

  it("writes Turkish when no language is given", () => {
    expect(formatBytes(1536)).toBe("1,5 KB");
  });
});

describe("formatDate", () => {
  it("writes dates with short month and two-digit day, hour and minute, in local time", () => {
    const cases: Array<[string | null | undefined, "en" | "tr" | undefined, string]> = [
      [null, "en", "—"],
      [undefined, "tr", "—"],
      ["", "en", "—"],
      ["not a date", "en", "not a date"],
      ["2024-03-05T14:07:09Z", "en", "Mar 05, 2024, 02:07 PM"],
      ["2024-03-05T14:07:09Z", "tr", "05 Mar 2024 14:07"],
      ["2024-03-05T14:07:09+02:00", undefined, "05 Mar 2024 12:07"],
    ];
    for (const [text, language, shown] of cases) expect(formatDate(text, language), String(text)).toBe(shown);
  });
});

describe("folder paths", () => {
  it("turn a folder into breadcrumbs", () => {
    const cases: Array<[string, Array<[string, string]>]> = [
      ["/", [["/", "/"]]],
      ["", [["/", "/"]]],
      ["//", [["/", "/"]]],
      ["/Users/ana/", [["/", "/"], ["Users", "/Users"], ["ana", "/Users/ana"]]],
      ["/a//b/", [["/", "/"], ["a", "/a"], ["b", "/a/b"]]],
    ];
    for (const [path, crumbs] of cases)
      expect(breadcrumbs(path), path).toEqual(crumbs.map(([label, p]) => ({ label, path: p })));
  });

  it("find a folder's parent and join names to folders", () => {
    const cases: Array<[string, string]> = [
      ["/", "/"],
      ["", "/"],
      ["/a", "/"],
      ["/a/", "/"],
      ["/a/b", "/a"],
      ["/a/b/", "/a"],
      ["//a///b", "/a"],
    ];
    for (const [path, parent] of cases) expect(parentPath(path), path).toBe(parent);
    expect(childPath("/", "x.txt")).toBe("/x.txt");
    expect(childPath("/a", "x.txt")).toBe("/a/x.txt");
  });
});
