// Snapshots: the list of a volume with 512 of them, browsing one, reading a file as it was, and
// back to the live volume.
import assert from "node:assert/strict";

export default {
  name: "snapshots",
  setup(ctx) {
    const image = ctx.images.shared("apfs/dissect-snapshot.bin.gz");
    return { image, answers: [image] };
  },
  async run(app, ctx, { image }) {
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();
    await app.listView();
    await app.selectEntry("file");
    const live = (await (await app.find(".vd-text-box", null)).getText()).trim();
    assert.equal(live, ctx.images.cat(image, 0, "/file").toString().trim());

    await app.openSection("Snapshots");
    await app.waitFor("return document.querySelectorAll('[data-testid=snapshot]').length === 512", "512 snapshots listed");
    await app.screenshotLooks(ctx.shots, "snapshots");
    const card = await app.waitFor(
      () =>
        app.run(
          "return [...document.querySelectorAll('[data-testid=snapshot]')].find((c) => c.querySelector('strong')?.textContent === 'Snapshot 7') || null",
        ),
      "the card of Snapshot 7",
    );
    await app.run("arguments[0].scrollIntoView({block: 'center'})", card);
    await (await card.findElement({ css: "button" })).click();

    await app.find(".vd-banner", null);
    await app.idle();
    await app.listView();
    await app.selectEntry("file");
    await app.waitFor(
      async () => (await app.run("return document.querySelector('.vd-text-box')?.textContent ?? ''")) === "Snapshot 7\n",
      "the file as it was at Snapshot 7",
    );
    // A snapshot cannot change: no write actions are offered.
    assert.equal(await app.run("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'New Folder')"), false);
    await app.screenshotLooks(ctx.shots, "snapshot.browse");

    await app.button("Return to Live Volume");
    await app.idle();
    await app.selectEntry("file");
    await app.waitFor(
      async () => (await app.run("return document.querySelector('.vd-text-box')?.textContent ?? ''")).trim() === live,
      "the live file again",
    );
  },
};
