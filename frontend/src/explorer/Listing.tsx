import { memo, startTransition, useEffect, useMemo, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { LoaderCircle } from "lucide-react";
import type { FileEntry } from "../backend/types";
import { formatBytes, formatDate } from "../format/format";
import { EntryGlyph } from "../glyphs/EntryGlyph";
import type { TextKey } from "../i18n/en";
import type { Language } from "../i18n/languages";
import type { ViewMode } from "../store/state";
import { kFirstPage, type SortColumn, type SortDirection } from "./model";

// One set of handlers for every item, so that items redraw only when their own entry changes.
// Items are keyed by their place in the list, not by their entry: a new order or a new folder then
// fills the rows and tiles already drawn with other entries instead of drawing them all anew.
export interface EntryHandlers {
  click(entry: FileEntry, event: MouseEvent): void;
  open(entry: FileEntry): void;
  menu(entry: FileEntry, event: MouseEvent): void;
}

export interface ListingProps {
  mode: ViewMode;
  // The whole listing that `shown` is the start of, in any order.
  listing: readonly FileEntry[];
  shown: readonly FileEntry[];
  total: number;
  loading: boolean;
  searching: boolean;
  language: Language;
  selected: ReadonlySet<string>;
  cut: ReadonlySet<string>;
  column: SortColumn;
  direction: SortDirection;
  onSort: (column: SortColumn, header: string) => void;
  handlers: EntryHandlers;
  onLoadMore: () => void;
  // Told of each list once every one of its items is drawn.
  onDrawn: (shown: readonly FileEntry[]) => void;
  // The items of the listing that may be in sight in the given view now, generously counted.
  inSight: (mode: ViewMode, count: number, fromTop: boolean) => ItemRange;
}

export interface ItemRange {
  start: number;
  end: number;
}

// When the shown list or the view changes, the items that may be in sight are drawn at once; the
// rest follow in a drawing that gives way to input, so a new order or view is on screen without
// waiting for the items out of sight. Until then those keep what they showed before, or hold their
// place empty (null here) at the size of an item.
function itemsNow(shown: readonly FileEntry[], before: readonly FileEntry[], sight: ItemRange): ReadonlyArray<FileEntry | null> {
  const items = new Array<FileEntry | null>(shown.length);
  for (let index = 0; index < shown.length; index += 1) {
    if (index >= sight.start && index < sight.end) items[index] = shown[index];
    else items[index] = index < before.length ? before[index] : null;
  }
  return items;
}

// Nothing drawn yet in a view just switched to.
const kNothingDrawn: readonly FileEntry[] = [];

const kColumns: ReadonlyArray<[SortColumn | null, TextKey, string]> = [
  ["name", "explorer.colName", "vd-col-name"],
  ["kind", "explorer.colKind", "vd-col-kind"],
  ["size", "explorer.colSize", "vd-col-size"],
  ["modified", "explorer.colModified", "vd-col-modified"],
  [null, "explorer.colPerms", "vd-col-perms"],
];


function LoadingText() {
  const { t } = useTranslation();
  return (
    <div className="vd-loading-state">
      <LoaderCircle size={22} className="vd-spin" aria-hidden="true" />
      <span>{t("explorer.loadingFolder")}</span>
    </div>
  );
}

export function Listing(props: ListingProps) {
  const { t } = useTranslation();
  const { mode, total, loading, onLoadMore, onDrawn } = props;
  // The list last drawn whole in this view; once the items in sight of a new list or view are on
  // screen, the rest are drawn in a drawing that gives way to input.
  const [whole, setWhole] = useState(props.shown);
  const [view, setView] = useState(mode);
  const [listing, setListing] = useState(props.listing);
  if (view !== mode) {
    setView(mode);
    setWhole(kNothingDrawn);
  } else if (listing !== props.listing) {
    // A new listing has nothing drawn to stand in for its items: a first page of it is drawn whole
    // at once rather than in two drawings.
    setListing(props.listing);
    if (props.shown.length <= kFirstPage) setWhole(props.shown);
  }
  const shown =
    props.shown === whole
      ? props.shown
      : itemsNow(props.shown, whole, props.inSight(mode, props.shown.length, whole === kNothingDrawn));
  useEffect(() => {
    if (whole === props.shown) return;
    const next = props.shown;
    const handle = window.setTimeout(() => startTransition(() => setWhole(next)), 0);
    return () => window.clearTimeout(handle);
  }, [whole, props.shown]);
  // Items out of sight are still being drawn.
  const busy = shown !== props.shown;
  useEffect(() => {
    if (!busy) onDrawn(props.shown);
  }, [busy, props.shown, onDrawn]);
  const kinds = useMemo<KindTexts>(
    () => ({
      directory: t("explorer.kindDirectory"),
      file: t("explorer.kindFile"),
      symlink: t("explorer.kindSymlink"),
      other: t("explorer.kindOther"),
    }),
    [t],
  );
  const more =
    props.shown.length < total ? (
      <div className="vd-load-more">
        <button type="button" className="vd-btn sm" onClick={onLoadMore}>
          {t("explorer.loadMore", { shown: props.shown.length, total })}
        </button>
      </div>
    ) : null;
  if (mode === "grid") {
    return (
      <>
        {loading ? (
          <LoadingText />
        ) : total === 0 ? (
          <div className="vd-loading-state">{t("explorer.emptyFolder")}</div>
        ) : (
          <div
            className="vd-finder-grid"
            role="listbox"
            aria-multiselectable="true"
            aria-label={t("explorer.tableCaption")}
            aria-busy={busy || undefined}
          >
            {shown.map((entry, index) => entry === null ? <div key={index} className="vd-grid-tile vd-item-placeholder" aria-hidden="true" /> : (
              <GridTile
                key={index}
                entry={entry}
                selected={props.selected.has(entry.path)}
                cut={props.cut.has(entry.path)}
                language={props.language}
                handlers={props.handlers}
                kinds={kinds}
              />
            ))}
          </div>
        )}
        {!loading && more}
      </>
    );
  }
  return (
    <>
      <table className="vd-table" aria-busy={busy || undefined}>
        <caption className="sr-only">{t("explorer.tableCaption")}</caption>
        <colgroup>
          {kColumns.map(([, key, width]) => (
            <col key={key} className={width} />
          ))}
        </colgroup>
        <thead>
          <tr>
            {kColumns.map(([column, key]) => {
              const header = t(key);
              if (column === null)
                return (
                  <th key={key} title={header}>
                    {header}
                  </th>
                );
              const sorted = column === props.column;
              return (
                <th key={key} aria-sort={sorted ? props.direction : undefined}>
                  <button type="button" className="vd-sort-btn" title={header} onClick={() => props.onSort(column, header)}>
                    {header}
                    <span className={`vd-sort-indicator${sorted ? "" : " idle"}`} aria-hidden="true">
                      {sorted ? (props.direction === "ascending" ? "▲" : "▼") : "↕"}
                    </span>
                  </button>
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {loading ? (
            <tr>
              <td colSpan={5}>
                <LoadingText />
              </td>
            </tr>
          ) : total === 0 ? (
            <tr>
              <td colSpan={5}>
                <div className="vd-loading-state">{t("explorer.emptyFolder")}</div>
              </td>
            </tr>
          ) : (
            shown.map((entry, index) => entry === null ? <tr key={index} className="vd-item-placeholder" aria-hidden="true" /> : (
              <TableRow
                key={index}
                entry={entry}
                selected={props.selected.has(entry.path)}
                cut={props.cut.has(entry.path)}
                searching={props.searching}
                language={props.language}
                handlers={props.handlers}
                kinds={kinds}
              />
            ))
          )}
        </tbody>
      </table>
      {!loading && more}
    </>
  );
}

interface ItemProps {
  entry: FileEntry;
  selected: boolean;
  cut: boolean;
  language: Language;
  handlers: EntryHandlers;
  // The kind texts, looked up once per listing rather than once per item.
  kinds: KindTexts;
}

type KindTexts = Record<"directory" | "file" | "symlink" | "other", string>;

function kindOf(kinds: KindTexts, kind: string): string {
  return kind === "directory" || kind === "file" || kind === "symlink" ? kinds[kind] : kinds.other;
}

const GridTile = memo(function GridTile({ entry, selected, cut, language, handlers, kinds }: ItemProps) {
  return (
    <div
      role="option"
      aria-selected={selected}
      data-path={entry.path}
      className={`vd-grid-tile${selected ? " selected" : ""}${cut ? " cut" : ""}`}
      title={entry.path}
      onClick={(event) => handlers.click(entry, event)}
      onDoubleClick={() => handlers.open(entry)}
      onContextMenu={(event) => handlers.menu(entry, event)}
    >
      <div className="vd-grid-icon-wrap">
        <EntryGlyph entry={entry} size={56} />
      </div>
      <div className="vd-grid-label">{entry.name}</div>
      <div className="vd-grid-sub">
        {entry.kind === "directory" ? kinds.directory : formatBytes(entry.sizeBytes, language)}
      </div>
    </div>
  );
});

const TableRow = memo(function TableRow({ entry, selected, cut, language, handlers, searching, kinds }: ItemProps & { searching: boolean }) {
  const badge = entry.compressionLabel ?? (entry.isCompressed ? "CMP" : null);
  return (
    <tr
      aria-selected={selected}
      data-path={entry.path}
      className={`${selected ? "selected" : ""}${cut ? " cut" : ""}`.trim() || undefined}
      onClick={(event) => handlers.click(entry, event)}
      onDoubleClick={() => handlers.open(entry)}
      onContextMenu={(event) => handlers.menu(entry, event)}
    >
      <td>
        <div className="vd-file-cell">
          <EntryGlyph entry={entry} size={20} />
          <span className="vd-file-name" title={entry.path}>
            {searching ? entry.path : entry.name}
          </span>
          {badge !== null && <span className="vd-pill accent" title={badge}>{badge}</span>}
        </div>
      </td>
      <td>{kindOf(kinds, entry.kind)}</td>
      <td>{entry.kind === "directory" ? "—" : formatBytes(entry.sizeBytes, language)}</td>
      <td>{formatDate(entry.modifiedIso, language)}</td>
      <td className="vd-mono">{entry.permissions}</td>
    </tr>
  );
});
