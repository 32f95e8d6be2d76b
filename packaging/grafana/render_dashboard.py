"""Draws the GPU row of rudovad-dashboard.json as an SVG picture from a Prometheus' data.

A picture for the README without a Grafana: each time-series panel of the row, for one GPU,
over the last minutes, and the identity table. Standard library only.

  python3 render_dashboard.py --prometheus 127.0.0.1:9090 --bdf 0000:03:00.0 --out picture.svg
"""

import argparse
import html
import json
import os
import time
import urllib.parse
import urllib.request

WIDTH, PANEL_W, PANEL_H, GAP = 1200, 384, 220, 12
COLOURS = ["#73bf69", "#f2cc0c", "#5794f2", "#ff780a", "#b877d9", "#f2495c", "#8ab8ff", "#fade2a"]
UNITS = {"celsius": (1, "°C"), "watt": (1, "W"), "hertz": (1e6, "MHz"), "bytes": (2**30, "GiB"),
         "percentunit": (0.01, "%"), "s": (1, "s")}


def fetch(prometheus, path, **params):
    url = f"http://{prometheus}{path}?{urllib.parse.urlencode(params)}"
    with urllib.request.urlopen(url, timeout=10) as response:
        answer = json.load(response)
    if answer["status"] != "success":
        raise RuntimeError(f"{path} {params}: {answer}")
    return answer["data"]


def legend(template, metric):
    text = template
    for key, value in metric.items():
        text = text.replace("{{" + key + "}}", value)
    return text or metric.get("__name__", "")


def row_panels(dashboard):
    """The panels of the row repeated per machine (each repeated per GPU), up to the next row."""
    panels, inside = [], False
    for panel in dashboard["panels"]:
        if panel["type"] == "row":
            inside = panel.get("repeat") == "instance"
            continue
        if inside:
            panels.append(panel)
    return panels


def expression(target, bdf):
    return target["expr"].replace("$instance", ".*").replace("$bdf", bdf)


def time_series_panel(out, panel, series, x, y, start, end):
    scale, unit = UNITS.get(panel["fieldConfig"]["defaults"].get("unit"), (1, ""))
    values = [v / scale for _, points in series for _, v in points] or [0]
    low, high = min(0.0, min(values)), max(values) * 1.1 or 1.0
    left, top, w, h = x + 50, y + 30, PANEL_W - 64, PANEL_H - 70
    out.append(f'<rect x="{x}" y="{y}" width="{PANEL_W}" height="{PANEL_H}" rx="4" '
               'fill="#181b1f" stroke="#2c3235"/>')
    out.append(f'<text x="{x + 10}" y="{y + 20}" class="title">{html.escape(panel["title"])}'
               '</text>')
    for step in range(5):
        value = low + (high - low) * step / 4
        py = top + h - h * step / 4
        out.append(f'<line x1="{left}" y1="{py:.1f}" x2="{left + w}" y2="{py:.1f}" '
                   'stroke="#2c3235"/>')
        out.append(f'<text x="{left - 6}" y="{py + 4:.1f}" class="axis" text-anchor="end">'
                   f'{value:.4g}</text>')
    out.append(f'<text x="{left + w}" y="{top - 6}" class="axis" text-anchor="end">{unit}</text>')
    for number, (name, points) in enumerate(series):
        colour = COLOURS[number % len(COLOURS)]
        path = " ".join(
            f"{left + w * (t - start) / (end - start):.1f},"
            f"{top + h - h * (v / scale - low) / (high - low):.1f}" for t, v in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        lx = x + 12 + (number % 4) * 92
        ly = y + PANEL_H - 24 + (number // 4) * 13
        out.append(f'<rect x="{lx}" y="{ly - 8}" width="10" height="3" fill="{colour}"/>')
        out.append(f'<text x="{lx + 14}" y="{ly - 3}" class="legend">{html.escape(name)}</text>')


def table_panel(out, rows, y):
    columns = ["bdf", "name", "device_id", "serial", "part_number", "firmware_version",
               "driver_version"]
    height = 40 + 20 * (len(rows) + 1)
    out.append(f'<rect x="0" y="{y}" width="{WIDTH}" height="{height}" rx="4" fill="#181b1f" '
               'stroke="#2c3235"/>')
    out.append(f'<text x="10" y="{y + 20}" class="title">Identity</text>')
    widths = [110, 90, 70, 150, 120, 330, 100]
    for line, row in enumerate([{c: c for c in columns}] + rows):
        cx = 10
        for column, width in zip(columns, widths):
            style = "head" if line == 0 else "cell"
            out.append(f'<text x="{cx}" y="{y + 44 + 20 * line}" class="{style}">'
                       f'{html.escape(row.get(column, ""))}</text>')
            cx += width
    return height


def render(prometheus, dashboard_path, bdf, minutes):
    with open(dashboard_path, encoding="utf-8") as file:
        dashboard = json.load(file)
    end = time.time()
    start = end - 60 * minutes
    out = []
    panels = [p for p in row_panels(dashboard) if p["type"] == "timeseries"]
    for number, panel in enumerate(panels):
        series = []
        for target in panel["targets"]:
            data = fetch(prometheus, "/api/v1/query_range", query=expression(target, bdf),
                         start=start, end=end, step=max(1, int(60 * minutes / 200)))
            for item in data["result"]:
                points = [(float(t), float(v)) for t, v in item["values"]]
                series.append((legend(target.get("legendFormat", ""), item["metric"]), points))
        x = (number % 3) * (PANEL_W + GAP)
        y = 50 + (number // 3) * (PANEL_H + GAP)
        time_series_panel(out, panel, series, x, y, start, end)
    info = fetch(prometheus, "/api/v1/query", query=f'rudovad_gpu_info{{bdf="{bdf}"}}')
    table_y = 50 + ((len(panels) + 2) // 3) * (PANEL_H + GAP)
    table_h = table_panel(out, [item["metric"] for item in info["result"]], table_y)
    height = table_y + table_h
    head = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
            f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif">\n'
            '<style>.title{fill:#ccccdc;font-size:14px;font-weight:bold}'
            '.axis{fill:#8e8e8e;font-size:10px}.legend{fill:#ccccdc;font-size:10px}'
            '.head{fill:#8ab8ff;font-size:11px;font-weight:bold}.cell{fill:#ccccdc;font-size:11px}'
            '</style>\n'
            f'<rect width="{WIDTH}" height="{height}" fill="#111217"/>\n'
            f'<text x="8" y="30" class="title" font-size="18">'
            f'{html.escape(dashboard["title"])}: GPU {html.escape(bdf)}</text>\n')
    return head + "\n".join(out) + "\n</svg>\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prometheus", required=True, help="ADDRESS:PORT of the Prometheus")
    parser.add_argument("--bdf", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--minutes", type=float, default=1)
    parser.add_argument("--dashboard",
                        default=os.path.join(os.path.dirname(__file__), "rudovad-dashboard.json"))
    args = parser.parse_args()
    picture = render(args.prometheus, args.dashboard, args.bdf, args.minutes)
    with open(args.out, "w", encoding="utf-8") as file:
        file.write(picture)


if __name__ == "__main__":
    main()
