import { defineConfig } from "vitest/config";
import base from "../vite.config";

// The page's measurements: run with `npm run bench`. They print figures and assert nothing about them.
export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ["bench/**/*.measure.{ts,tsx}"],
    testTimeout: 30 * 60 * 1000,
  },
});
