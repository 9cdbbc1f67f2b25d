// Generation numbers for the requests the store sends. Each kind has its own counter; a request
// remembers the counter of its kind and that of the open source when it starts, so a reply that
// arrives after a newer request of its kind, or after the source was replaced or closed, is known
// to be stale and is dropped.
export type RequestKind = "listing" | "search" | "space" | "integrity" | "snapshots" | "selection" | "open" | "disks";

// Kinds whose replies belong to one volume of the open source.
const kVolumeKinds: RequestKind[] = ["listing", "search", "space", "snapshots", "selection"];

export interface RequestTicket {
  // No newer request of this kind has started and the source is the same.
  current(): boolean;
  // No newer request of this kind has started; it still owns the kind's loading flag.
  latest(): boolean;
}

export class Requests {
  private source = 0;
  private readonly counters = new Map<RequestKind, number>();

  begin(kind: RequestKind): RequestTicket {
    const mine = this.bump(kind);
    const source = this.source;
    return {
      current: () => this.counters.get(kind) === mine && this.source === source,
      latest: () => this.counters.get(kind) === mine,
    };
  }

  // A stamp of the open source, for actions whose follow-up steps only make sense on it.
  sourceStamp(): () => boolean {
    const source = this.source;
    return () => this.source === source;
  }

  // Another volume is shown: replies about the old one are dropped.
  volumeChanged(): void {
    for (const kind of kVolumeKinds) this.bump(kind);
  }

  // The source was replaced or closed: every reply about the old one is dropped.
  sourceChanged(): void {
    this.source += 1;
    this.volumeChanged();
    this.bump("integrity");
  }

  cancel(kind: RequestKind): void {
    this.bump(kind);
  }

  private bump(kind: RequestKind): number {
    const next = (this.counters.get(kind) ?? 0) + 1;
    this.counters.set(kind, next);
    return next;
  }
}
