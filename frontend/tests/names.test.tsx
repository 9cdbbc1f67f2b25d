import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { extensionOf, fileVariant, folderMark, isEditableText, isHiddenName } from "../src/entries/nameRules";
import { EntryGlyph } from "../src/glyphs/EntryGlyph";
import { DiskGlyph } from "../src/glyphs/DiskGlyph";
import { Logo } from "../src/glyphs/Logo";

describe("entry name rules", () => {
  it("class names as hidden, by extension, by glyph variant and as editable text", () => {
    // name, hidden, extension, variant, editable
    const cases: Array<[string, boolean, string | null, string, boolean]> = [
      [".bashrc", true, null, "generic", false],
      [".config.json", true, "json", "code", true],
      ["$RECYCLE.BIN", true, "bin", "generic", false],
      ["System Volume Information", true, null, "generic", false],
      ["archive.tar.gz", false, "gz", "archive", false],
      ["trailing.", false, null, "generic", false],
      ["Makefile", false, null, "generic", true],
      ["README", false, null, "generic", true],
      ["Dockerfile", false, null, "generic", true],
      ["NOTES.MD", false, "md", "text", true],
      ["report.PDF", false, "pdf", "pdf", false],
      ["data.csv", false, "csv", "sheet", true],
      ["letter.docx", false, "docx", "text", false],
      ["photo.HEIC", false, "heic", "image", false],
      ["clip.m4v", false, "m4v", "video", false],
      ["song.aiff", false, "aiff", "audio", false],
      ["backup.sparsebundle", false, "sparsebundle", "disk", false],
      ["run.command", false, "command", "shell", true],
      ["Info.plist", false, "plist", "code", true],
      ["config.json5", false, "json5", "generic", false],
      ["settings.env", false, "env", "text", true],
    ];
    for (const [name, hidden, extension, variant, editable] of cases) {
      expect(isHiddenName(name), name).toBe(hidden);
      expect(extensionOf(name), name).toBe(extension);
      expect(fileVariant(name), name).toBe(variant);
      expect(isEditableText(name), name).toBe(editable);
    }
  });

  it("marks well-known folders in English and Turkish", () => {
    const cases: Array<[string, string | null]> = [
      ["Downloads", "downloads"],
      ["İndirilenler", "downloads"],
      ["KULLANICILAR", "users"],
      ["LIBRARY", "system"],
      ["indirilenler", "downloads"],
      ["Tool.app", "applications"],
      ["Uygulamalar", "applications"],
      ["Masaüstü", "desktop"],
      ["Photos", "pictures"],
      ["Kitaplık", "system"],
      ["Library", "system"],
      ["kullanıcılar", "users"],
      ["Projects", null],
    ];
    for (const [name, mark] of cases) expect(folderMark(name), name).toBe(mark);
  });
});

describe("entry glyphs", () => {
  function drawn(name: string, kind: string, size?: number) {
    const { container } = render(<EntryGlyph entry={{ name, kind }} size={size} />);
    const svg = container.querySelector("svg")!;
    return {
      glyph: svg.getAttribute("data-glyph"),
      variant: svg.getAttribute("data-variant"),
      kind: svg.getAttribute("data-kind"),
      mark: svg.getAttribute("data-mark"),
      faded: svg.getAttribute("opacity") === "0.56",
      label: container.querySelector("[data-part=label] text")?.textContent ?? null,
      bar: container.querySelector("[data-part=accent-bar]") !== null,
      link: container.querySelector("[data-part=link-badge]") !== null,
      shadow: container.querySelector("filter") !== null,
      hidden: svg.getAttribute("aria-hidden"),
    };
  }

  it("draw each entry by kind, name and size", () => {
    const cases: Array<[string, string, number | undefined, Partial<ReturnType<typeof drawn>>]> = [
      [".bashrc", "file", 56, { glyph: "file", variant: "generic", faded: true, label: null, bar: true }],
      ["archive.tar.gz", "file", 56, { glyph: "file", variant: "archive", label: "GZ", faded: false }],
      ["config.json5", "file", 56, { variant: "generic", label: "JSON", bar: false, shadow: true }],
      ["config.json5", "file", 20, { variant: "generic", label: null, bar: true, shadow: false }],
      ["shot.png", "symlink", 56, { variant: "image", label: "PNG", link: true }],
      ["pipe", "other", undefined, { glyph: "file", variant: "generic", link: false }],
      ["disk.dmg", "file", 56, { glyph: "disk", kind: "image", link: false }],
      ["old.img", "symlink", 56, { glyph: "disk", kind: "image", link: true }],
      ["Downloads", "directory", 56, { glyph: "folder", mark: "downloads" }],
      ["Downloads", "directory", 20, { glyph: "folder", mark: null }],
      ["Tool.app", "directory", 46, { glyph: "folder", mark: "applications" }],
      [".Trash", "directory", 56, { glyph: "folder", faded: true }],
    ];
    for (const [name, kind, size, expected] of cases) {
      const got = drawn(name, kind, size);
      expect(got.hidden, name).toBe("true");
      expect(got, `${name} ${kind} ${size}`).toMatchObject(expected);
    }
  });

  it("give every drawing its own gradient ids and draw unknown disk kinds as internal", () => {
    const { container } = render(
      <>
        <Logo />
        <Logo />
        <DiskGlyph kind="network" />
        <DiskGlyph kind="external" />
      </>,
    );
    const ids = [...container.querySelectorAll("[id]")].map((node) => node.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.filter((id) => id.startsWith("kelvo-fill-"))).toHaveLength(2);
    expect(ids.filter((id) => id.startsWith("kelvo-sheen-"))).toHaveLength(2);
    const kinds = [...container.querySelectorAll("[data-glyph=disk]")].map((svg) => svg.getAttribute("data-kind"));
    expect(kinds).toEqual(["internal", "external"]);
    for (const use of container.querySelectorAll("[fill^='url(#']")) {
      const id = use.getAttribute("fill")!.slice(5, -1);
      expect(ids, id).toContain(id);
    }
  });
});
