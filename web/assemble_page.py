#!/usr/bin/python3
"""Assembles the self-contained page from its parts: the HTML frame with the
style sheet and the page's script inline, the worker's script (emscripten's
glue and worker.js) as inert text the page turns into a blob: worker, and the
WebAssembly module in base64."""
import argparse
import base64
import pathlib
import sys


def inert(text, what):
    """Text to place inside a <script> or <style> element: it must not close it."""
    if "</script" in text.lower() or "</style" in text.lower():
        sys.exit(f"assemble_page: {what} holds a closing tag and cannot be inlined")
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page-dir", required=True, type=pathlib.Path)
    parser.add_argument("--glue", required=True, type=pathlib.Path)
    parser.add_argument("--wasm", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    args = parser.parse_args()

    part = lambda name: (args.page_dir / name).read_text(encoding="utf-8")
    worker = args.glue.read_text(encoding="utf-8") + "\n" + part("worker.js")
    fills = {
        "{{STYLE}}": inert(part("page.css"), "page.css"),
        "{{PAGE_SCRIPT}}": inert(part("zip.js") + "\n" + part("page.js"), "the page's script"),
        "{{WORKER_SCRIPT}}": inert(worker, "the worker's script"),
        "{{MODULE_BASE64}}": base64.b64encode(args.wasm.read_bytes()).decode("ascii"),
        "{{VERSION}}": args.version,
    }
    page = part("page.html")
    for key, value in fills.items():
        if page.count(key) != 1 and key != "{{VERSION}}":
            sys.exit(f"assemble_page: page.html must hold {key} once")
        page = page.replace(key, value)
    args.output.write_text(page, encoding="utf-8")


if __name__ == "__main__":
    main()
