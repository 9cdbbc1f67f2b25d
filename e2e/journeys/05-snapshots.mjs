// Snapshots: the list of a volume with 512 of them, browsing two of them and reading a file as it
// was at each, and back to the live volume, where that file no longer is.
import assert from "node:assert/strict";

async function browse(app, name) {
  await app.openSection("Snapshots");
  await app.waitFor("return document.querySelectorAll('[data-testid=snapshot]').length === 512", "512 snapshots listed");
  const card = await app.waitFor(
    () =>
      app.run(
        "return [...document.querySelectorAll('[data-testid=snapshot]')].find((c) => c.querySelector('strong')?.textContent === arguments[0]) || null",
        name,
      ),
    `the card of ${name}`,
  );
  await app.run("arguments[0].scrollIntoView({block: 'center'})", card);
  await (await card.findElement({ css: "button" })).click();
  await app.waitFor(
    () => app.run("return document.querySelector('.vd-banner')?.textContent.includes(arguments[0])", name),
    `the banner of ${name}`,
  );
  await app.idle();
  await app.listView();
  await app.selectEntry("file");
  await app.waitFor(
    async () => (await app.run("return document.querySelector('.vd-text-box')?.textContent ?? ''")) === `${name}\n`,
    `the file as it was at ${name}`,
  );
}

export default {
  name: "snapshots",
  setup(ctx) {
    const image = ctx.images.shared("apfs/dissect-snapshot.bin.gz");
    return { image, answers: [image] };
  },
  async run(app, ctx) {
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();
    await app.listView();
    assert.ok(!(await app.listing()).includes("file"), "the live volume has no /file");

    await app.openSection("Snapshots");
    await app.waitFor("return document.querySelectorAll('[data-testid=snapshot]').length === 512", "512 snapshots listed");
    await app.screenshotLooks(ctx.shots, "snapshots");

    await browse(app, "Snapshot 7");
    // A snapshot cannot change: no write actions are offered.
    assert.equal(await app.run("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'New Folder')"), false);
    await app.screenshot(ctx.shots, "snapshot.browse");
    await browse(app, "Snapshot 300");

    await app.button("Return to Live Volume");
    await app.idle();
    await app.waitFor("return !document.querySelector('.vd-banner')", "the live volume again");
    assert.ok(!(await app.listing()).includes("file"), "the live volume still has no /file");
  },
};
