import type { ReactNode } from "react";

export interface GlyphFrameProps {
  size: number;
  faded: boolean;
  shadowId: string;
  glyph: string;
  children: ReactNode;
  data?: Record<string, string>;
}

export const kFadedOpacity = 0.56;
// At this size and above a glyph casts a soft shadow below it.
export const kShadowMinSize = 32;

// The 64 x 64 drawing surface shared by the folder, file and disk glyphs.
export function GlyphFrame({ size, faded, shadowId, glyph, children, data }: GlyphFrameProps) {
  const shadow = size >= kShadowMinSize;
  const dataAttributes = Object.fromEntries(Object.entries(data ?? {}).map(([k, v]) => [`data-${k}`, v]));
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 64 64"
      aria-hidden="true"
      focusable="false"
      data-glyph={glyph}
      opacity={faded ? kFadedOpacity : undefined}
      {...dataAttributes}
    >
      {shadow && (
        <defs>
          <filter id={shadowId} x="-20%" y="-20%" width="140%" height="150%">
            <feDropShadow dx="0" dy="4" stdDeviation="4" floodColor="#000" floodOpacity="0.34" />
          </filter>
        </defs>
      )}
      <g filter={shadow ? `url(#${shadowId})` : undefined}>{children}</g>
    </svg>
  );
}

// A small white square with a curved arrow on the lower-left corner: the entry is a link.
export function LinkBadge() {
  return (
    <g data-part="link-badge">
      <rect x="3" y="43" width="18" height="18" rx="4" fill="#fff" stroke="#94A3B8" strokeWidth="1" />
      <path d="M8 56 C8 50 11 48 16 48 M13 45 L16 48 L13 51" fill="none" stroke="#0F172A" strokeWidth="2"
        strokeLinecap="round" strokeLinejoin="round" />
    </g>
  );
}
