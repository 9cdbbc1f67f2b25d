import { describe, expect, it } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import { LineView, kLineHeight } from "../src/explorer/LineView";

describe("the line view", () => {
  it("shows a short text whole and a long one a window of lines at a time, following the scroll", () => {
    const short = render(<LineView className="vd-text-box" text={"one\ntwo\n"} />);
    expect(short.container.querySelector(".vd-text-box")!.textContent).toBe("one\ntwo\n");
    short.unmount();

    const lines = Array.from({ length: 100_000 }, (_, index) => `line ${index}`);
    const long = render(<LineView className="vd-text-box" text={lines.join("\n")} />);
    const box = long.container.querySelector<HTMLElement>(".vd-text-box")!;
    const drawn = () => box.querySelector("pre")!.textContent!.split("\n");
    expect(drawn()[0]).toBe("line 0");
    expect(drawn().length).toBeLessThan(500);
    expect(box.querySelector<HTMLElement>(".vd-long-lines-space")!.style.height).toBe(`${100_000 * kLineHeight}px`);

    box.scrollTop = 50_000 * kLineHeight;
    fireEvent.scroll(box);
    expect(drawn()).toContain("line 50000");
    expect(drawn()).not.toContain("line 0");

    // The hex dump's lines go the same way.
    long.rerender(<LineView className="vd-code-box" lines={lines} />);
    expect(long.container.querySelector("pre")!.textContent!.split("\n")[0]).toBe("line 0");
  });
});
