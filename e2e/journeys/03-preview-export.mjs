// Previews of a text, an image and a binary file (its hex view), then the export of a folder and
// of a file with its digest, compared byte for byte with what the image holds.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { gradientPng } from "../lib/content.mjs";
import { sha256 } from "../lib/images.mjs";

const kNote = "Vandrel e2e — çalışma notu\nsecond line\n";

export default {
  name: "preview-export",
  setup(ctx) {
    const png = path.join(ctx.work, "gradient.png");
    writeFileSync(png, gradientPng());
    const image = ctx.images.described("preview", {
      seed: 31,
      volumes: [
        {
          name: "Preview",
          role: 64,
          entries: [
            { path: "/docs", kind: "directory" },
            { path: "/docs/note.txt", kind: "file", text: kNote },
            { path: "/docs/gradient.png", kind: "file", contentFile: png },
            { path: "/docs/blob.bin", kind: "file", random: 20000, seed: 9 },
            { path: "/docs/deep", kind: "directory" },
            { path: "/docs/deep/inner.txt", kind: "file", text: "inner\n" },
          ],
        },
      ],
    });
    const folderOut = path.join(ctx.work, "export-folder");
    const fileOut = path.join(ctx.work, "export-file");
    mkdirSync(folderOut);
    mkdirSync(fileOut);
    return { image, folderOut, fileOut, answers: [image, folderOut, fileOut] };
  },
  async run(app, ctx, { image, folderOut, fileOut }) {
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();
    await app.openEntry("docs");

    // Text: shown as it is (a .txt opens in the editor by itself on a double click; a click previews).
    await app.selectEntry("note.txt");
    const text = await app.find(".vd-text-box", null);
    assert.equal((await text.getText()).trim(), kNote.trim());
    await app.screenshotLooks(ctx.shots, "preview.text");

    // Image: drawn from its bytes, and zoomed in the dialog.
    await app.selectEntry("gradient.png");
    const picture = await app.find("img.vd-preview-img", null);
    await app.waitFor(() => app.run("return arguments[0].complete && arguments[0].naturalWidth === 48", picture), "the image drawn");
    await app.screenshot(ctx.shots, "preview.image");
    await picture.click();
    await app.find("img.vd-lightbox-img", null);
    await app.screenshot(ctx.shots, "preview.image-zoomed");
    await app.button("Close");

    // Binary: the hex of its first bytes.
    await app.selectEntry("blob.bin");
    const bytes = ctx.images.cat(image, 0, "/docs/blob.bin");
    await app.click("button[role=tab]", "Hex");
    const hex = await (await app.find("pre.vd-code-box", null)).getText();
    const firstBytes = [...bytes.subarray(0, 8)].map((b) => b.toString(16).padStart(2, "0"));
    const firstLine = hex.split("\n")[0].toLowerCase().replace(/\s+/g, "");
    assert.ok(firstLine.includes(firstBytes.join("")), `the hex shows ${firstBytes.join(" ")}: ${hex.split("\n")[0]}`);
    await app.screenshot(ctx.shots, "preview.hex");
    await app.click("button[role=tab]", "Metadata & Extents");
    await app.find("[data-testid=extent]", null);
    await app.click("button[role=tab]", "Preview");

    // Export the current folder (toolbar), then one file with its digest (inspector).
    await app.button("Export Current Folder");
    await app.toast(/file\(s\) →/, "of the folder export");
    const exported = path.join(folderOut, "docs");
    for (const name of ["note.txt", "gradient.png", "blob.bin"])
      assert.deepEqual(readFileSync(path.join(exported, name)), ctx.images.cat(image, 0, `/docs/${name}`), name);
    assert.equal(readFileSync(path.join(exported, "deep", "inner.txt"), "utf8"), "inner\n");

    await app.dismissToasts();
    await app.selectEntry("blob.bin");
    const digestBox = await app.find(".vd-drawer label.vd-check input", null);
    assert.ok(await digestBox.isSelected(), "the digest is asked for by default");
    await app.click(".vd-drawer button", "Export");
    const notice = await app.toast(/SHA-256/, "with the digest");
    const digest = sha256(bytes);
    assert.ok(notice.includes(digest.slice(0, 12)), `the notice ${notice} shows ${digest.slice(0, 12)}`);
    assert.deepEqual(readdirSync(fileOut), ["blob.bin"]);
    assert.equal(sha256(readFileSync(path.join(fileOut, "blob.bin"))), digest);
  },
};
