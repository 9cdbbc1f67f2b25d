// A drive of the open volume, with and without authentication, read with curl and rclone, then
// stopped.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";

function curl(...args) {
  const run = spawnSync("curl", ["-s", "-m", "20", "-w", "\n%{http_code}", ...args], { encoding: "buffer" });
  const out = run.stdout.toString("latin1");
  const cut = out.lastIndexOf("\n");
  return { status: Number(out.slice(cut + 1)), body: Buffer.from(out.slice(0, cut), "latin1"), code: run.status };
}

async function startDrive(app, requireAuth) {
  await app.type("input[type=number]", "0");
  const box = await app.find("label.vd-check input[type=checkbox]", null);
  if ((await box.isSelected()) !== requireAuth) await box.click();
  const before = await app.run("return document.querySelectorAll('[data-testid=drive]').length");
  await app.button("Start Virtual Drive");
  await app.waitFor(
    () => app.run("return document.querySelectorAll('[data-testid=drive]').length === arguments[0]", before + 1),
    "a new drive card",
  );
  const card = (await app.driver.findElements({ css: "[data-testid=drive]" }))[before];
  const url = await app.run("return arguments[0].querySelector('.vd-pill.success').textContent", card);
  return { card, url: url.endsWith("/") ? url : `${url}/` };
}

export default {
  name: "drive",
  setup(ctx) {
    const image = ctx.images.shared("apfs/dfvfs-apfs.raw");
    return { image, answers: [image] };
  },
  async run(app, ctx, { image }) {
    const expected = ctx.images.cat(image, 0, "/passwords.txt");
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();
    await app.openSection("Virtual Drive & Mount");

    // With authentication: the token is hidden until revealed, and needed.
    const locked = await startDrive(app, true);
    const masked = await app.run("return arguments[0].querySelector('[data-testid=token]').textContent", locked.card);
    assert.match(masked, /•{8}/, "the token is masked at first");
    await (await locked.card.findElement({ css: "button[aria-label='Reveal Token']" })).click();
    const shown = await app.run("return arguments[0].querySelector('[data-testid=token]').textContent", locked.card);
    const [, user, token] = shown.match(/:\s*(\S+) \/ (\S+)$/) ?? [];
    assert.ok(user && token && !token.includes("•"), `user and token shown: ${shown}`);
    assert.equal(curl(`${locked.url}passwords.txt`).status, 401, "no credentials, no file");
    assert.equal(curl("-u", `${user}:not-the-token`, `${locked.url}passwords.txt`).status, 401, "a wrong token is refused");
    const authed = curl("-u", `${user}:${token}`, `${locked.url}passwords.txt`);
    assert.equal(authed.status, 200);
    assert.deepEqual(authed.body, expected);
    const listing = curl("-u", `${user}:${token}`, "-X", "PROPFIND", "-H", "Depth: 1", `${locked.url}a_directory/`);
    assert.equal(listing.status, 207);
    assert.match(listing.body.toString(), /another_file/);
    const obscured = execFileSync("rclone", ["obscure", token]).toString().trim();
    const rclone = spawnSync(
      "rclone",
      ["lsf", "--webdav-url", locked.url, "--webdav-user", user, "--webdav-pass", obscured, ":webdav:a_directory"],
      { encoding: "utf8", timeout: 30000 },
    );
    assert.equal(rclone.status, 0, rclone.stderr);
    assert.deepEqual(rclone.stdout.trim().split("\n").sort(), ["a_file", "a_resourcefork", "another_file"]);

    // Without authentication.
    const open = await startDrive(app, false);
    const plain = curl(`${open.url}passwords.txt`);
    assert.equal(plain.status, 200);
    assert.deepEqual(plain.body, expected);
    const rcloneOpen = spawnSync("rclone", ["cat", "--webdav-url", open.url, ":webdav:passwords.txt"], { timeout: 30000 });
    assert.equal(rcloneOpen.status, 0, rcloneOpen.stderr?.toString());
    assert.deepEqual(rcloneOpen.stdout, expected);
    assert.equal(curl("-X", "PUT", "--data", "x", `${open.url}new.txt`).status >= 400, true, "the drive is read-only");
    await app.find(".vd-nav-btn .vd-pill.success", "2");
    await app.screenshotLooks(ctx.shots, "drives");

    // Stopped, neither answers.
    for (const card of await app.driver.findElements({ css: "[data-testid=drive]" }))
      await (await card.findElement({ css: "button.danger" })).click();
    await app.waitFor("return document.querySelectorAll('[data-testid=drive]').length === 0", "both drives stopped");
    assert.notEqual(curl(`${open.url}passwords.txt`).status, 200);
    assert.notEqual(curl("-u", `${user}:${token}`, `${locked.url}passwords.txt`).status, 200);
  },
};
