// Cloning the open image with its digest, and writing the portable kit into a folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import path from "node:path";
import { sha256File } from "../lib/images.mjs";

export default {
  name: "clone-kit",
  setup(ctx) {
    const image = ctx.images.profile("basic");
    const clone = path.join(ctx.work, "clone.img");
    const kit = path.join(ctx.work, "kit");
    mkdirSync(kit);
    return { image, clone, kit, answers: [image, clone, kit] };
  },
  async run(app, ctx, { image, clone, kit }) {
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();
    await app.openSection("Disks & Partitions");

    await app.button("Clone to Raw .img");
    const notice = await app.toast(/Cloned/, "of the clone");
    const digest = sha256File(image);
    assert.ok(notice.includes(digest.slice(0, 12)), `${notice} shows ${digest.slice(0, 12)}`);
    assert.equal(sha256File(clone), digest, "the clone is the image, byte for byte");
    assert.ok(!existsSync(`${clone}.part`), "no partial file is left");

    await app.button("Generate Portable Kit");
    const kitNotice = await app.toast(/Portable Kit/, "of the kit");
    const files = readdirSync(kit, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile());
    assert.ok(files.length > 0, "the kit has files");
    assert.equal(Number(kitNotice.match(/\((\d+) files\)/)?.[1]), files.length, kitNotice);
    await app.screenshot(ctx.shots, "disks.tools");
  },
};
