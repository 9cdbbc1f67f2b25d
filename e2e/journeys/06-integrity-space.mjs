// The storage map and the integrity report, of a sound image and of a damaged copy of it.
import assert from "node:assert/strict";

const kDamage = "checkpoint-checksum";

async function audit(app) {
  await app.openSection("Integrity Audit");
  await app.button("Run Integrity Audit");
  await app.idle();
  return app.waitFor(
    () =>
      app.run(`const checks = [...document.querySelectorAll('[data-testid=check]')].map((c) => c.textContent);
               const pills = [...document.querySelectorAll('.vd-pill')].map((p) => p.textContent);
               return checks.length > 0 ? {checks, healthy: pills.some((p) => p.includes('All Checksums Valid')),
                                           issues: pills.some((p) => p.includes('Integrity Issues Detected'))} : null;`),
    "the integrity report",
  );
}

export default {
  name: "integrity-space",
  setup(ctx) {
    const sound = ctx.images.profile("deep");
    const damaged = ctx.images.mutated(kDamage, sound);
    return { sound, damaged, answers: [sound, damaged] };
  },
  async run(app, ctx) {
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();

    await app.openSection("Storage Map");
    await app.button("Analyze Storage");
    await app.idle();
    await app.waitFor("return document.querySelectorAll('[data-testid=space-row]').length > 0", "the storage map");
    const totals = await app.run("return [...document.querySelectorAll('.vd-pill')].map((p) => p.textContent).join(' | ')");
    assert.match(totals, /Files: [1-9]/, totals);
    await app.screenshotLooks(ctx.shots, "storage-map");

    const sound = await audit(app);
    assert.ok(sound.healthy && !sound.issues, `the sound image is healthy: ${sound.checks.join(" / ")}`);
    assert.ok(sound.checks.every((text) => text.includes("PASS")), sound.checks.join(" / "));
    await app.screenshotLooks(ctx.shots, "integrity.sound");

    await app.dismissToasts();
    await app.button("Open Disk Image");
    await app.toast(/volume\(s\) opened/, "of the damaged image");
    await app.idle();
    const damaged = await audit(app);
    assert.ok(damaged.issues && !damaged.healthy, `the damaged image is not reported healthy: ${damaged.checks.join(" / ")}`);
    assert.ok(damaged.checks.some((text) => /FAIL|WARN/.test(text)), damaged.checks.join(" / "));
    await app.screenshot(ctx.shots, "integrity.damaged");
  },
};
