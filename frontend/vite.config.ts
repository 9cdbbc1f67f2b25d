import { defineConfig } from "vitest/config";

// One page, one script bundle and one style sheet: the window shell embeds exactly these.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
      onwarn(warning, warn) {
        // Libraries mark modules "use client" for server rendering, which this page never does.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // Screen tests draw real components in jsdom, which is slow on a busy machine; this only
    // bounds a hung test, it measures nothing.
    testTimeout: 240_000,
    env: { TZ: "UTC" },
  },
});
