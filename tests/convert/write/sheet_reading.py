"""Prints which way a workbook's first sheet reads and the texts of its first row, for the tests
that compare the workbook kinds with what the browser shows:
    rtl|yes, rtl|no or rtl|mixed (the kind's direction marks disagree), then "A|text" for each
    cell of the first row that holds any text.
Reads xlsx through openpyxl, SpreadsheetML through xml.etree and the web archive through the
email package and html.parser.

Usage: sheet_reading.py BOOK
"""
import email
import sys
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

import openpyxl
from openpyxl.utils import get_column_letter

from spreadsheet_ml_cells import SS, data_cells

X = "{urn:schemas-microsoft-com:office:excel}"


def verdict(marks):
    return "yes" if all(marks) else "no" if not any(marks) else "mixed"


def xlsx(path):
    sheet = openpyxl.load_workbook(path).worksheets[0]
    cells = []
    for row in sheet.iter_rows():
        cells = [(c.column_letter, str(c.value)) for c in row if c.value is not None]
        if cells:
            break
    return [bool(sheet.sheet_view.rightToLeft)], cells


def spreadsheet_ml(path):
    sheet = ET.parse(path).getroot().find(SS + "Worksheet")
    options = sheet.find(X + "WorksheetOptions")
    marks = [sheet.get(SS + "RightToLeft") == "1",
             options is not None and options.find(X + "DisplayRightToLeft") is not None]
    rows = {}
    for at, data in data_cells(path):
        if not (data.text or "").strip():
            continue
        column = at.rstrip("0123456789")
        rows.setdefault(int(at[len(column):]), []).append((column, data.text))
    return marks, rows[min(rows)] if rows else []


class FirstRow(HTMLParser):
    def __init__(self):
        super().__init__()
        self.body_dir = None
        self.column = 0
        self.row = []
        self.cells = []
        self.text = None

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.body_dir = dict(attrs).get("dir")
        elif tag == "tr":
            self.column = 0
            self.row = []
        elif tag == "td" and not self.cells:
            self.column += 1
            span = dict(attrs).get("colspan")
            self.text = ""
            self.span = int(span) if span else 1

    def handle_data(self, data):
        if self.text is not None:
            self.text += data

    def handle_endtag(self, tag):
        if tag == "td" and self.text is not None:
            if self.text.strip():
                self.row.append((get_column_letter(self.column), self.text.strip()))
            self.column += self.span - 1
            self.text = None
        elif tag == "tr" and not self.cells:
            self.cells = self.row


def web_archive(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f)
    for part in message.walk():
        if part.get("Content-Location") == "sheet001.htm":
            html = part.get_payload(decode=True).decode("ascii")
            reader = FirstRow()
            reader.feed(html)
            marks = ["<x:DisplayRightToLeft/>" in html, reader.body_dir == "rtl"]
            return marks, reader.cells
    raise SystemExit("no sheet001.htm")


def main(path):
    read = {"xlsx": xlsx, "xml": spreadsheet_ml, "mht": web_archive}[path.rsplit(".", 1)[-1]]
    marks, cells = read(path)
    print("rtl|" + verdict(marks))
    for at, text in cells:
        print(at + "|" + text)


main(sys.argv[1])
