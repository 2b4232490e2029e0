#!/usr/bin/env node
// Saving the long share poster (1080 × 20,000) inside the real program, beside a floor measured in
// the same run: node writing the same PNG bytes with one plain file write.
//   - the save command alone, called from the page with the picture's bytes as a list of integers
//     (one JSON number per byte) and as the page's byte array (what the poster dialog sends);
//   - a click on "保存图片" to the status line that names the saved file (goal: within 1 s).
// Usage: node bench/poster_bench.mjs [--runs N] [--quick]   (run from a built tree; uses the e2e harness)
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  demoSettings,
  invokeFrom,
  pageAt,
  startSession,
  stopSession,
  waitFor,
} from "../e2e/lib/harness.mjs";
import { control } from "../e2e/lib/service.mjs";

const QUICK =
  process.argv.includes("--quick") || process.env.TESSERIN_BENCH_QUICK === "1";
const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i === -1 ? fallback : Number(process.argv[i + 1]);
};
const RUNS = QUICK ? 1 : option("runs", 5);
const LONG_HEIGHT = 20000;
const CLICK_GOAL_MS = 1000;
const SAVE_TIMEOUT_MS = 60000;

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (n) => n.toFixed(1).padStart(8);
const progress = (text) => console.error(`[poster-bench] ${text}`);

/** A body long enough to fill the long picture to its cut at 20,000 px. */
function longBody() {
  return Array.from(
    { length: 160 },
    (_, k) => `第 ${k + 1} 段：${"长文正文内容，".repeat(12)}结束。`,
  ).join("\n\n");
}

async function openLongPoster(page, message) {
  await waitFor("the message listed", () =>
    page.evaluate(
      (id) =>
        window.__tesserinPage.feedStore.messageList.some((m) => m.id === id),
      message.id,
    ),
  );
  await page.evaluate(
    (id) => window.__tesserinPage.feedStore.openMessage(id),
    message.id,
  );
  await page.locator(".reader-footer button", { hasText: "分享海报" }).click();
  await page.locator(".poster-preview img").waitFor();
  const preview = await page.locator(".poster-preview img").getAttribute("src");
  await page.locator(".poster-modes button", { hasText: "完整长图" }).click();
  await waitFor(
    "the long preview",
    async () =>
      (await page.locator(".poster-preview img").getAttribute("src")) !==
      preview,
  );
}

/** Milliseconds from the click on "保存图片" to the status line naming the file, and that path. */
async function clickToSaved(page) {
  await page.evaluate(() => {
    const status = () =>
      document.querySelector(".poster-status")?.textContent ?? "";
    window.__benchSave = { clicked: null, saved: null, path: null };
    const button = [
      ...document.querySelectorAll(".poster-actions button"),
    ].find((b) => b.textContent.includes("保存图片"));
    button.addEventListener(
      "click",
      () => (window.__benchSave.clicked = performance.now()),
      {
        capture: true,
        once: true,
      },
    );
    const observer = new MutationObserver(() => {
      const text = status();
      if (
        window.__benchSave.clicked === null ||
        !/^(已保存到 |保存失败)/.test(text)
      )
        return;
      window.__benchSave.saved = performance.now();
      window.__benchSave.path = text;
      observer.disconnect();
    });
    observer.observe(document.querySelector(".poster-card"), {
      childList: true,
      subtree: true,
      characterData: true,
    });
  });
  await page.locator(".poster-actions button", { hasText: "保存图片" }).click();
  const done = await waitFor(
    "the saved status",
    () => page.evaluate(() => window.__benchSave.saved && window.__benchSave),
    {
      timeout: SAVE_TIMEOUT_MS,
    },
  );
  if (!done.path.startsWith("已保存到 ")) throw new Error(done.path);
  return {
    ms: done.saved - done.clicked,
    path: done.path.slice("已保存到 ".length),
  };
}

/** Milliseconds of one save command from the page, with the saved PNG's bytes in the given form. */
function commandSave(page, png, form) {
  return page.evaluate(
    async ([text, asList]) => {
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      const argument = asList ? Array.from(bytes) : bytes;
      const started = performance.now();
      await window.__tesserinHost.invoke("save_share_image", {
        bytes: argument,
        filename: "poster-bench.png",
      });
      return performance.now() - started;
    },
    [png.toString("base64"), form === "list"],
  );
}

async function main() {
  const session = await startSession({ settings: (url) => demoSettings(url) });
  try {
    const page = await pageAt(session, "/index.html");
    await page.locator(".app-shell").waitFor({ timeout: 30000 });
    const message = await control(session, "publish", {
      title: "海报基准长文",
      body: longBody(),
      channel_id: 1,
    });
    await openLongPoster(page, message);
    progress("long poster drawn");

    const clicks = [];
    const lists = [];
    const arrays = [];
    const floors = [];
    let size = 0;
    for (let run = 0; run < RUNS; run++) {
      const click = await clickToSaved(page);
      clicks.push(click.ms);
      progress(
        `run ${run + 1}: saved by the click in ${click.ms.toFixed(0)} ms`,
      );
      const png = readFileSync(click.path);
      size = png.length;
      const header = png.subarray(16, 24);
      if (header.readUInt32BE(4) !== LONG_HEIGHT)
        throw new Error(`saved picture is ${header.readUInt32BE(4)} px high`);

      const floorPath = join(session.temp, "floor.png");
      const started = performance.now();
      writeFileSync(floorPath, png);
      floors.push(performance.now() - started);
      rmSync(floorPath);

      lists.push(await commandSave(page, png, "list"));
      progress(
        `run ${run + 1}: saved as a list in ${lists.at(-1).toFixed(0)} ms`,
      );
      arrays.push(await commandSave(page, png, "array"));
      progress(
        `run ${run + 1}: saved as a byte array in ${arrays.at(-1).toFixed(0)} ms`,
      );
    }

    const click = median(clicks);
    console.log(
      `long poster 1080 × ${LONG_HEIGHT}: PNG of ${(size / 1048576).toFixed(2)} MiB; median of ${RUNS} run(s)`,
    );
    console.log(
      `floor: plain file write of the same bytes:      ${fmt(median(floors))} ms`,
    );
    console.log(
      `save command, bytes as a list of integers:       ${fmt(median(lists))} ms`,
    );
    console.log(
      `save command, bytes as the page's byte array:    ${fmt(median(arrays))} ms`,
    );
    console.log(
      `click on 保存图片 to the saved status:            ${fmt(click)} ms   (goal < ${CLICK_GOAL_MS}: ${click < CLICK_GOAL_MS ? "met" : "MISSED"})`,
    );
  } finally {
    await stopSession(session);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
