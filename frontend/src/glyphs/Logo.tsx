import { useGlyphId } from "./glyphId";

// Three interlocking polygons, each painted with the theme's three logo stops and then a white sheen.
const kPolygons = [
  "M32 4 L52 16 L44 30 L24 18 Z",
  "M52 20 L58 44 L40 50 L36 34 Z",
  "M10 22 L30 34 L26 58 L8 46 Z",
];

export function Logo({ size = 26 }: { size?: number }) {
  const suffix = useGlyphId("");
  const fill = `kelvo-fill-${suffix}`;
  const sheen = `kelvo-sheen-${suffix}`;
  return (
    <svg className="vd-kelvo-logo" width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" focusable="false" data-glyph="logo">
      <defs>
        <linearGradient id={fill} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" style={{ stopColor: "var(--logo-stop-1)" }} />
          <stop offset="55%" style={{ stopColor: "var(--logo-stop-2)" }} />
          <stop offset="100%" style={{ stopColor: "var(--logo-stop-3)" }} />
        </linearGradient>
        <linearGradient id={sheen} x1="1" y1="0" x2="0" y2="1">
          <stop offset="28%" stopColor="#fff" stopOpacity="0" />
          <stop offset="50%" stopColor="#fff" stopOpacity="0.45" />
          <stop offset="72%" stopColor="#fff" stopOpacity="0" />
        </linearGradient>
      </defs>
      {kPolygons.map((d) => (
        <g key={d}>
          <path d={d} fill={`url(#${fill})`} strokeLinejoin="round" />
          <path d={d} fill={`url(#${sheen})`} />
        </g>
      ))}
    </svg>
  );
}
