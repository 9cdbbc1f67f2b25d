// Writes, as a person makes them: a new folder, a new file saved from the editor, a rename, a copy
// and a move by the clipboard keys, an import by "Add Files", a delete. On an image they are staged
// (the image's SHA-256 never changes), applied to a folder and discarded; on a folder session they
// change the folder itself. Skips, saying so, while this build answers that the write commands or
// folder sessions are not available.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Key, Skip } from "../lib/app.mjs";
import { sha256File } from "../lib/images.mjs";
import { assertNoTurkish, noticeOnTop, watchTexts } from "../lib/texts.mjs";

const kNotAvailable = /is not available in this build/;
const kNoteText = "written in the window\n";

async function refusedAsUnbuilt(app) {
  const notice = (await app.toasts()).find((text) => kNotAvailable.test(text));
  if (notice) throw new Skip(`the build answers: ${notice}`);
}

// Waits for the listing to satisfy `test`, turning a "not available" notice into a skip.
async function until(app, test, what) {
  await app.waitFor(async () => {
    await refusedAsUnbuilt(app);
    return test(await app.listing());
  }, what);
  await app.idle();
}

async function nameDialog(app, title, name) {
  const field = await app.find("dialog[open] input", title);
  await app.clearField(field);
  await field.sendKeys(name, Key.ENTER);
}

// The folder shown, as its breadcrumb's last part says.
function currentFolder(app) {
  return app.run("return document.querySelector('.vd-breadcrumbs .vd-crumb.current')?.textContent ?? ''");
}

// Opens a folder of the listing as the keyboard does (select, Enter) and waits until the page shows it.
async function enter(app, name) {
  await app.selectEntry(name);
  await app.run("document.activeElement?.blur()");
  await app.driver.actions().sendKeys(Key.ENTER).perform();
  await app.waitFor(async () => (await currentFolder(app)) === name, `the folder ${name} opened`);
  await app.idle();
}

async function back(app, name) {
  await app.click("button", "Back");
  await app.waitFor(async () => (await currentFolder(app)) !== name, `back out of ${name}`);
  await app.idle();
}

// The same steps on either kind of session; resolves once every change shows in the listing.
async function makeChanges(app, hostFile) {
  await app.button("New Folder");
  await nameDialog(app, "New Folder", "Staged");
  await until(app, (names) => names.includes("Staged"), "the new folder");

  await app.button("New File");
  await nameDialog(app, "New File", "note.txt");
  await until(app, (names) => names.includes("note.txt"), "the new file");
  const editor = await app.find("textarea.vd-editor-area", null);
  // WebDriver types a bare "\n" as nothing; the line break is the Enter key.
  await editor.sendKeys(kNoteText.trimEnd(), Key.ENTER);
  await app.chord("s");
  await app.waitFor(async () => {
    await refusedAsUnbuilt(app);
    // The editor's own "unsaved" pill, not the title bar's overlay mode pill.
    return app.run("return !document.querySelector('.vd-row .vd-pill.warning') && !!document.querySelector('.vd-text-box, .vd-editor-area')");
  }, "the file saved");

  await app.selectEntry("note.txt");
  await app.run("document.activeElement?.blur()");
  await app.driver.actions().sendKeys(Key.F2).perform();
  // A name with a slash is refused: the dialog stays, with the refusal readable over it.
  await app.dismissToasts();
  await nameDialog(app, "Rename", "a/b.txt");
  const refused = await app.errorToast("refusing a name with a slash");
  assert.equal(refused, "Invalid file or folder name: 'a/b.txt'");
  await noticeOnTop(app, "error");
  await nameDialog(app, "Rename", "renamed.txt");
  await until(app, (names) => names.includes("renamed.txt") && !names.includes("note.txt"), "the rename");

  await app.button("Add Files");
  await until(app, (names) => names.includes(path.basename(hostFile)), "the import");

  // Copy renamed.txt and move the imported file into Staged.
  await app.selectEntry("renamed.txt");
  await app.chord("c");
  await enter(app, "Staged");
  await app.chord("v");
  await until(app, (names) => names.includes("renamed.txt"), "the copy");
  await back(app, "Staged");
  await app.selectEntry(path.basename(hostFile));
  await app.chord("x");
  await enter(app, "Staged");
  await app.chord("v");
  await until(app, (names) => names.includes(path.basename(hostFile)), "the move");
  await back(app, "Staged");
  await until(app, (names) => !names.includes(path.basename(hostFile)), "the moved file gone from the root");

  // Delete the copy left at the root.
  await app.selectEntry("renamed.txt");
  await app.driver.actions().sendKeys(Key.DELETE).perform();
  await app.click("dialog[open] button.danger");
  await until(app, (names) => !names.includes("renamed.txt"), "the delete");
}

export default {
  name: "writes",
  setup(ctx) {
    const image = ctx.images.profile("basic");
    const hostFile = path.join(ctx.work, "imported.bin");
    writeFileSync(hostFile, Buffer.from("imported from the host\n"));
    const applied = path.join(ctx.work, "applied");
    mkdirSync(applied, { recursive: true });
    const folder = path.join(ctx.work, "folder-session");
    mkdirSync(folder, { recursive: true });
    cpSync(hostFile, path.join(folder, "already-here.txt"));
    return {
      image,
      hostFile,
      applied,
      folder,
      digest: sha256File(image),
      // Open, import, apply; then the folder session: open, import.
      answers: [image, [hostFile], applied, folder, [hostFile]],
    };
  },
  async run(app, ctx, { image, hostFile, applied, folder, digest }) {
    await watchTexts(app);
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();
    await app.listView();
    const original = await app.listing();

    await makeChanges(app, hostFile);
    const banner = await app.find(".vd-banner", null);
    assert.match(await banner.getText(), /[1-9]\d* staged change/);
    await app.screenshotLooks(ctx.shots, "overlay");
    assert.equal(sha256File(image), digest, "staging leaves the image as it was");

    await app.button("Apply / Export Changes...");
    await app.waitFor(async () => {
      await refusedAsUnbuilt(app);
      return existsSync(path.join(applied, "Staged", path.basename(hostFile)));
    }, "the changes applied to the folder");
    assert.deepEqual(readFileSync(path.join(applied, "Staged", path.basename(hostFile))), readFileSync(hostFile));
    assert.equal(readFileSync(path.join(applied, "Staged", "renamed.txt"), "utf8"), kNoteText);
    assert.equal(sha256File(image), digest, "applying leaves the image as it was");

    await app.button("Discard");
    await until(app, (names) => JSON.stringify([...names].sort()) === JSON.stringify([...original].sort()), "the staged changes gone");
    assert.equal(await app.run("return !!document.querySelector('.vd-banner')"), false);
    assert.equal(sha256File(image), digest, "discarding leaves the image as it was");

    // A folder session: the same writes change the folder.
    await app.button("Open .sparsebundle");
    await app.waitFor(async () => {
      await refusedAsUnbuilt(app);
      return (await app.statusText()).includes(folder);
    }, "the folder opened as a session");
    await app.idle();
    await makeChanges(app, hostFile);
    assert.equal(readFileSync(path.join(folder, "Staged", "renamed.txt"), "utf8"), kNoteText);
    assert.deepEqual(readFileSync(path.join(folder, "Staged", path.basename(hostFile))), readFileSync(hostFile));
    assert.ok(!existsSync(path.join(folder, "renamed.txt")) && !existsSync(path.join(folder, path.basename(hostFile))));
    await app.screenshot(ctx.shots, "folder-session");
    // Every notice of the writes, the back end's refusals among them, came in English.
    await assertNoTurkish(app, "the writes");
  },
};
