import { memo, useDeferredValue, useMemo, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { LoaderCircle } from "lucide-react";
import type { FileEntry } from "../backend/types";
import { formatBytes, formatDate } from "../format/format";
import { EntryGlyph } from "../glyphs/EntryGlyph";
import type { TextKey } from "../i18n/en";
import type { Language } from "../i18n/languages";
import type { ViewMode } from "../store/state";
import type { SortColumn, SortDirection } from "./model";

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
  // How many items from the start may be in sight now (an estimate that errs on the high side).
  inSight: () => number;
}

// Items drawn at once when the shown list or the view changes, at least: the rest follow in a
// drawing that gives way to input, so a new order or view is on screen without waiting for items
// out of sight. Until then those items keep what they showed before, or are not there yet.
const kFirstItems = 24;

// The items to draw now: the new list where it may be in sight, the list drawn before elsewhere.
function itemsNow(shown: readonly FileEntry[], before: readonly FileEntry[], modeChanged: boolean, inSight: () => number) {
  if (shown === before && !modeChanged) return shown;
  const first = Math.min(shown.length, Math.max(kFirstItems, inSight()));
  if (modeChanged) return shown.slice(0, first);
  const length = Math.min(shown.length, Math.max(first, before.length));
  const items = new Array<FileEntry>(length);
  for (let index = 0; index < length; index += 1) items[index] = index < first ? shown[index] : before[index];
  return items;
}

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
  const { mode, total, loading, onLoadMore } = props;
  const shownBefore = useDeferredValue(props.shown);
  const modeBefore = useDeferredValue(mode);
  const shown = itemsNow(props.shown, shownBefore, modeBefore !== mode, props.inSight);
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
          <div className="vd-finder-grid" role="listbox" aria-multiselectable="true" aria-label={t("explorer.tableCaption")}>
            {shown.map((entry, index) => (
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
      <table className="vd-table">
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
            shown.map((entry, index) => (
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
