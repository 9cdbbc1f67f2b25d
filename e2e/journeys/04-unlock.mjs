// An encrypted volume: it opens locked, a wrong passphrase is refused with a notice and the dialog
// stays, the right one unlocks it and its files read.
import assert from "node:assert/strict";
import { Key } from "../lib/app.mjs";
import { noticeOnTop } from "../lib/texts.mjs";

export default {
  name: "unlock",
  setup(ctx) {
    const image = ctx.images.shared("apfs/dissect-encrypted.bin.gz");
    return { image, answers: [image] };
  },
  async run(app, ctx, { image }) {
    app.driver.manage().setTimeouts({ script: 120000 });
    await app.idle();
    await app.button("Open Disk Image");
    // Selecting the locked volume asks for its passphrase at once; cancelled, the volume shows locked.
    await app.find("dialog[open] input[type=password]", null);
    await app.click("dialog[open] button", "Cancel");
    await app.find(".vd-locked-card", null);
    await app.find("[aria-label='Encrypted (Locked)']", null);
    await app.screenshotLooks(ctx.shots, "unlock.locked");
    await app.click(".vd-locked-card button");

    const field = await app.find("dialog[open] input[type=password]", null);
    await app.screenshot(ctx.shots, "unlock.dialog");
    await app.dismissToasts();
    await field.sendKeys("not the passphrase", Key.ENTER);
    const refused = await app.errorToast("refusing the wrong passphrase");
    assert.doesNotMatch(refused, /unlocked/i, refused);
    assert.ok(await app.run("return !!document.querySelector('dialog[open] input[type=password]')"), "the dialog stays open");
    // The notice is readable over the dialog's backdrop.
    await noticeOnTop(app, "error");
    assert.equal(await field.getAttribute("value"), "not the passphrase", "the typed text stays to be corrected");
    await app.screenshot(ctx.shots, "unlock.refused");

    await app.clearField(field);
    await field.sendKeys("password", Key.ENTER);
    await app.toast(/unlocked/, "after the right passphrase");
    await app.waitFor("return !document.querySelector('dialog[open]')", "the dialog closed");
    await app.idle(120000);
    await app.listView();
    const root = await app.listing();
    const engine = ctx.images.probeJson("ls", image, "0", "/", "--passphrase-file", ctx.images.passphraseFile("password"));
    assert.deepEqual([...root].sort(), engine.map((e) => e.name).filter((n) => !n.startsWith(".")).sort());
    await app.find("[aria-label=Unlocked]", null);
    await app.screenshot(ctx.shots, "unlock.open");
  },
};
