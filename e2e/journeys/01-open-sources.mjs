// Opening each kind of source a person has: a bare raw image (Open Disk Image), a partitioned disk
// image (dropped on the window), a UDIF image and a sparse bundle (Open .sparsebundle); browsing
// and reading a text file, a symbolic link and a folder's listing, compared with the engine's own.
import assert from "node:assert/strict";
import { dropPaths, kNarrow, kWindow } from "../lib/app.mjs";

export default {
  name: "open-sources",
  setup(ctx) {
    const raw = ctx.images.shared("apfs/dfvfs-apfs.raw");
    const gpt = ctx.images.profile("basic", "gpt");
    const udif = ctx.images.profile("basic", "udif");
    const bundle = ctx.images.profile("basic", "sparsebundle");
    return { raw, gpt, udif, bundle, answers: [raw, udif, bundle] };
  },
  async run(app, ctx, { raw, gpt, udif, bundle }) {
    await app.idle();
    await app.screenshotLooks(ctx.shots, "welcome");

    // A raw image through the open dialog.
    await app.button("Open Disk Image");
    await app.toast(/1 APFS volume\(s\) opened/);
    await app.idle();
    await app.listView();
    const root = await app.listing();
    const engine = ctx.images.probeJson("ls", raw, "0", "/").map((entry) => entry.name);
    for (const name of ["a_directory", "a_link", "passwords.txt"]) assert.ok(root.includes(name), `${name} in ${root}`);
    assert.deepEqual([...root].sort(), engine.filter((name) => !name.startsWith(".")).sort(), "the root as the engine lists it");
    assert.match(await app.statusText(), /dfvfs-apfs\.raw/);

    await app.selectEntry("passwords.txt");
    const text = await app.waitFor("return document.querySelector('.vd-text-box, .vd-editor-area')", "the text preview");
    const shown = (await text.getTagName()) === "textarea" ? await text.getAttribute("value") : await text.getText();
    assert.equal(shown.trim(), ctx.images.cat(raw, 0, "/passwords.txt").toString("utf8").trim());

    await app.selectEntry("a_link");
    await app.waitFor(
      () => app.run("return document.querySelector('.vd-drawer')?.textContent.includes('a_directory/another_file')"),
      "the link's target in the inspector",
    );

    await app.openEntry("a_directory");
    const inner = await app.listing();
    assert.deepEqual([...inner].sort(), ["a_file", "a_resourcefork", "another_file"]);
    await app.screenshotLooks(ctx.shots, "explorer");
    await app.resize(kNarrow);
    await app.screenshot(ctx.shots, "explorer.narrow");
    await app.resize(kWindow);

    // Back and up by the toolbar and the keyboard.
    await app.click("button", "Back");
    await app.idle();
    assert.ok((await app.listing()).includes("a_directory"), "back at the root");

    // A partitioned image, dropped on the window.
    await dropPaths(app, [gpt]);
    await app.toast(/volume\(s\) opened/, "after the drop");
    await app.idle();
    await app.waitFor(async () => (await app.statusText()).includes("basic-gpt.img"), "the GPT image shown");
    const gptRoot = await app.listing();
    assert.ok(gptRoot.length > 0, "the GPT image's root lists");
    await app.openSection("Disks & Partitions");
    await app.find("[data-testid=partition]", null);
    await app.screenshotLooks(ctx.shots, "disks");
    await app.openSection("File Explorer");

    // A UDIF image and a sparse bundle hold the same container: the same root.
    for (const [image, opener] of [
      [udif, "Open Disk Image"],
      [bundle, "Open .sparsebundle"],
    ]) {
      await app.dismissToasts();
      await app.button(opener);
      await app.toast(/volume\(s\) opened/, `for ${image}`);
      await app.idle();
      await app.waitFor(async () => (await app.statusText()).includes(image.split("/").pop()), `${image} shown`);
      assert.deepEqual(await app.listing(), gptRoot, `${image} lists as the GPT image does`);
    }
  },
};
