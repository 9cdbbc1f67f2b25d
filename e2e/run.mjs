#!/usr/bin/env node
// The end-to-end journeys: each starts the test build's window fresh, walks one thing a person does
// through the page only, saves its screenshots below BUILD/e2e-screenshots, and fails on any policy
// violation, console error, uncaught error or unhandled rejection of the page.
//
// usage: node e2e/run.mjs BUILD_DIR [JOURNEY ...]   (a journey by its name or its file's name)
// The shared fixtures come from VANDREL_FIXTURES or ../shared/fixtures beside the repository.
// Runs that name their journeys keep their own work folder and log, so several can run at once;
// VANDREL_XVFB_SERVER gives such a run a fixed X server number instead of the first free one.
// Exits 77 (skipped) where Xvfb, WebKitWebDriver or the test build is missing.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, openSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const kSkip = 77;
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.dirname(here);

function which(program) {
  const found = spawnSync("sh", ["-c", `command -v ${program}`], { encoding: "utf8" });
  return found.status === 0 ? found.stdout.trim() : null;
}

async function main() {
  const [buildArg, ...only] = process.argv.slice(2);
  if (!buildArg) {
    console.error("usage: node e2e/run.mjs BUILD_DIR [JOURNEY ...]");
    return 2;
  }
  const build = path.resolve(buildArg);
  const binary = path.join(build, "app/vandrel-test");
  const driverExe = which("WebKitWebDriver");
  if (!existsSync(binary) || driverExe === null) {
    console.log("skipped: the test build (app/vandrel-test) or WebKitWebDriver is missing");
    return kSkip;
  }
  if (!existsSync(path.join(here, "node_modules", "selenium-webdriver"))) {
    console.log("skipped: e2e/node_modules is missing (scripts/setup.sh installs it)");
    return kSkip;
  }
  if (!process.env.VANDREL_UNDER_XVFB) {
    if (which("xvfb-run") === null) {
      console.log("skipped: xvfb-run is missing");
      return kSkip;
    }
    // Two runs that look for a free server number at the same moment can pick the same one.
    const server = process.env.VANDREL_XVFB_SERVER;
    // WebKitWebDriver now and then fails to read back a script's result ("Could not parse script
    // result"), which says nothing about the page: a run that ends on that error is run once more.
    for (let attempt = 1; ; attempt += 1) {
      const child = spawnSync(
        "xvfb-run",
        [...(server ? ["-n", server] : ["-a"]), "-s", "-screen 0 1600x1000x24", process.execPath, ...process.argv.slice(1)],
        { stdio: ["ignore", "pipe", "pipe"], encoding: "utf8", maxBuffer: 256 << 20, env: { ...process.env, VANDREL_UNDER_XVFB: "1" } },
      );
      process.stdout.write(child.stdout ?? "");
      process.stderr.write(child.stderr ?? "");
      const status = child.status ?? 1;
      const driverFault = `${child.stdout}${child.stderr}`.includes("Could not parse script result");
      if (status === 0 || status === kSkip || !driverFault || attempt >= 2) return status;
      console.log("the driver failed to read back a script result; the run is tried once more");
    }
  }

  const { Skip, startApp } = await import("./lib/app.mjs");
  const { Images } = await import("./lib/images.mjs");
  const fixtures = process.env.VANDREL_FIXTURES ?? path.join(repo, "..", "shared", "fixtures");
  const tag = only.length > 0 ? `-${only.join("+")}` : "";
  const work = path.join(build, `e2e-work${tag}`);
  const shots = path.join(build, "e2e-screenshots");
  rmSync(work, { recursive: true, force: true });
  if (only.length === 0) rmSync(shots, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const log = openSync(path.join(build, `e2e-window${tag}.log`), "w");
  const images = new Images({ build, fixtures, work });

  const files = readdirSync(path.join(here, "journeys")).filter((name) => name.endsWith(".mjs")).sort();
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const file of files) {
    const journey = (await import(path.join(here, "journeys", file))).default;
    if (only.length > 0 && !only.includes(journey.name) && !only.includes(file.replace(/\.mjs$/, ""))) continue;
    const started = Date.now();
    const ctx = {
      build,
      images,
      work: path.join(work, journey.name),
      shots: path.join(shots, journey.name),
      repo,
    };
    rmSync(ctx.shots, { recursive: true, force: true });
    mkdirSync(ctx.work, { recursive: true });
    mkdirSync(ctx.shots, { recursive: true });
    let app = null;
    let outcome = "passed";
    let detail = "";
    try {
      const plan = (await journey.setup?.(ctx)) ?? {};
      app = await startApp({ binary, driverExe, home: path.join(ctx.work, "home"), answers: plan.answers ?? [], log });
      await journey.run(app, ctx, plan);
      const problems = await app.pageProblems();
      if (problems.length > 0) throw new Error(`the page reported problems:\n  ${problems.join("\n  ")}`);
    } catch (error) {
      if (error instanceof Skip) {
        outcome = "skipped";
        detail = error.message;
      } else {
        outcome = "FAILED";
        detail = error.stack ?? String(error);
        if (app) {
          try {
            await app.screenshot(ctx.shots, "failure");
            const problems = await app.pageProblems();
            if (problems.length > 0) detail += `\n  page problems: ${problems.join(" | ")}`;
            detail += `\n  notices: ${(await app.toasts()).join(" | ")}`;
          } catch {
            // the window is gone
          }
        }
      }
    } finally {
      if (app) await app.stop();
    }
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    console.log(`journey ${journey.name}: ${outcome} (${seconds} s)${detail ? `\n  ${detail}` : ""}`);
    if (outcome === "passed") passed += 1;
    else if (outcome === "skipped") skipped += 1;
    else failed += 1;
  }
  if (only.length > 0 && passed + failed + skipped === 0) {
    console.error(`no journey is named ${only.join(", ")}`);
    return 1;
  }
  console.log(`screenshots: ${shots}`);
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  return failed > 0 ? 1 : 0;
}

process.exitCode = await main();
