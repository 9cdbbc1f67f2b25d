import { useId } from "react";

// Gradient and filter ids unique per drawing, so many glyphs can share one page. React's ids carry
// characters that url(#…) references do not take unquoted; keep letters, digits and dashes.
export function useGlyphId(prefix: string): string {
  return `${prefix}${useId().replace(/[^A-Za-z0-9-]/g, "")}`;
}
