#!/usr/bin/env python3
"""Prints what a spreadsheet program sees in an .xlsx file, as JSON: per sheet
its name, frozen cell and every cell's value, type, number format and whether
it is a date. The report tests compare this with the history."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheets = []
for ws in book.worksheets:
    rows = []
    for row in ws.iter_rows():
        cells = []
        for c in row:
            value = c.value
            if hasattr(value, "isoformat"):
                value = value.isoformat(sep=" ")
            cells.append({"v": value, "t": c.data_type, "f": c.number_format, "date": bool(getattr(c, "is_date", False))})
        rows.append(cells)
    sheets.append({"name": ws.title, "freeze": ws.freeze_panes, "rows": rows})
json.dump({"title": book.properties.title, "sheets": sheets}, sys.stdout, ensure_ascii=False)
