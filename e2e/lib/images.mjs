// The images the journeys open: the shared fixtures (gunzipped into the work folder once) and those
// the project's fixture writer makes, each made at most once per run.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { gunzipSync } from "node:zlib";
import { Skip } from "./app.mjs";

export class Images {
  constructor({ build, fixtures, work }) {
    this.build = build;
    this.fixtures = fixtures;
    this.dir = path.join(work, "images");
    mkdirSync(this.dir, { recursive: true });
    this.fixtureWriter = path.join(build, "tools/apfs-fixture/apfs-fixture");
    this.imageWriter = path.join(build, "tools/image-writer/image-writer");
    this.probe = path.join(build, "tools/probe/vprobe");
  }

  // A shared fixture by its path below the fixtures folder; a .gz one is gunzipped first.
  shared(relative) {
    const source = path.join(this.fixtures, relative);
    if (!existsSync(source)) throw new Skip(`the shared fixture ${relative} is absent (${this.fixtures})`);
    if (!relative.endsWith(".gz")) return source;
    const out = path.join(this.dir, path.basename(relative, ".gz"));
    if (!existsSync(out)) writeFileSync(out, gunzipSync(readFileSync(source)));
    return out;
  }

  // A fixture-writer profile, optionally wrapped (gpt, mbr, udif, sparsebundle).
  profile(name, wrap = null) {
    const out = path.join(this.dir, `${name}${wrap ? `-${wrap}` : ""}.${wrap === "udif" ? "dmg" : wrap === "sparsebundle" ? "sparsebundle" : "img"}`);
    if (!existsSync(out)) execFileSync(this.fixtureWriter, ["profile", name, out, ...(wrap ? ["--wrap", wrap] : [])]);
    return out;
  }

  manifest(image) {
    return JSON.parse(readFileSync(`${image}.manifest.json`, "utf8"));
  }

  // An image written from a description (see the fixture writer's description.h).
  described(name, description) {
    const out = path.join(this.dir, `${name}.img`);
    if (!existsSync(out)) {
      const desc = path.join(this.dir, `${name}.json`);
      writeFileSync(desc, JSON.stringify(description));
      execFileSync(this.fixtureWriter, ["write", desc, out], { maxBuffer: 1 << 26 });
    }
    return out;
  }

  mutated(kind, image) {
    const out = path.join(this.dir, `${path.basename(image, path.extname(image))}-${kind}.img`);
    if (!existsSync(out)) execFileSync(this.fixtureWriter, ["mutate", kind, image, out]);
    return out;
  }

  // What the engine itself reads, for comparing with what the page shows.
  probeJson(...args) {
    return JSON.parse(execFileSync(this.probe, args, { maxBuffer: 1 << 28 }).toString());
  }

  passphraseFile(text) {
    const file = path.join(this.dir, "passphrase.txt");
    writeFileSync(file, text, { mode: 0o600 });
    return file;
  }

  cat(image, volume, file) {
    return execFileSync(this.probe, ["cat", image, String(volume), file], { maxBuffer: 1 << 28 });
  }
}

export function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

export function sha256File(file) {
  return sha256(readFileSync(file));
}
