#!/usr/bin/env python3
"""Makes the manual page of zelo: the sections a manual page of the field
has, with each command's options and notes taken from its own help, so the
page says what the program does.

usage: make-man.py ZELO OUTPUT
"""
import os
import re
import subprocess
import sys
import time

COMMANDS = ["convert", "image", "info", "formats", "codecs", "list", "quick", "batch"]

SYNOPSIS = [
    ("convert", "[\\fIOPTIONS\\fR] \\fB\\-o\\fR \\fIOUTPUT\\fR \\fIINPUT\\fR..."),
    ("image", "\\fIINPUT\\fR \\fB\\-o\\fR \\fIOUTPUT\\fR [\\fIOPERATIONS\\fR...]"),
    ("info", "[\\fB\\-\\-json\\fR] [\\fB\\-\\-sequence\\fR] \\fIFILE\\fR..."),
    ("formats", ""),
    ("codecs", "[\\fB\\-s\\fR \\fIWxH\\fR] [\\fB\\-d\\fR \\fIBITS\\fR] [\\fIFORMAT\\fR...]"),
    ("list", "[\\fB\\-\\-pictures\\fR|\\fB\\-\\-sound\\fR|\\fB\\-\\-any\\fR] [\\fB\\-\\-json\\fR] \\fIPATTERN\\fR..."),
    ("quick", "\\fB\\-o\\fR \\fIOUTPUT\\fR [\\fB\\-\\-pictures\\fR \\fIPATTERNS\\fR] [\\fB\\-\\-sound\\fR \\fIPATTERNS\\fR] "
              "[\\fB\\-s\\fR \\fIWxH\\fR] [\\fB\\-r\\fR \\fIFPS\\fR]"),
    ("batch", "\\fB\\-o\\fR \\fIPATTERN\\fR [\\fB\\-j\\fR \\fIN\\fR] \\fIINPUT\\fR... \\fB\\-\\-\\fR "
              "\\fBimage\\fR|\\fBconvert\\fR [\\fIOPTIONS\\fR]"),
    ("help", "[\\fICOMMAND\\fR]"),
]

DESCRIPTION = """\
.B zelo
converts pictures, movies and sound from one file format into another, and
describes files, formats and codecs. It reads and writes its own lossless
movie format JEX, AVI (with the installed compressors: Motion JPEG, Cinepak,
MPEG-4, Huffyuv, FFV1 and more), FLIC, MPEG-1 and MPEG-2 video with MPEG
audio, WAV, Ogg Vorbis, and the still formats BMP, Targa, PCX, SGI, Sun
raster, PNM, TIFF, PNG, JPEG and XPM; it also reads GIF animations and Bayer
raw camera images.
.PP
Each command has its own options;
.B zelo help
.I COMMAND
(or
.B zelo
.I COMMAND
.BR \\-\\-help )
prints them. Options take
.B \\-\\-opt value
or
.BR \\-\\-opt=value ,
short options group
.RB ( \\-yr25 ),
and
.B \\-\\-
ends the options.
.PP
Outputs are written in a private folder beside them and move into place
when the run succeeded: a failed run leaves an existing file of the
output's name as it was. A file replaced keeps its permission bits, and an
output name that is a symbolic link has its target replaced, as
.BR cp (1)
does. Ctrl-C stops the run and keeps what was written beside the output:
.B out.avi
as
.BR out.part.avi ,
a numbered sequence as a folder
.BR out0001.png.part .
"""

EXIT_STATUS = [("0", "done"),
               ("1", "failed; the message names the file and what is wrong"),
               ("2", "bad usage; the message names what is accepted"),
               ("130", "interrupted (Ctrl-C); what was written is kept beside the output (out.part.avi)")]

ENVIRONMENT = [("ZELO_THREADS", "threads that code JEX frames and AVI compressors (default: the "
                                "machine's cores); \\fB\\-\\-threads\\fR overrides it"),
               ("TMPDIR", "where the silent sound of inputs without sound is made for a run")]

EXAMPLES = [
    ("Pictures of a numbered sequence into a Motion JPEG AVI at 25 frames per second, with music:",
     "zelo convert \\-\\-sequence \\-r 25 \\-\\-audio music.wav \\-o clip.avi frame0001.bmp"),
    ("A movie into the lossless JEX format, keeping its rate, frames and sound:",
     "zelo convert \\-o clip.jex holiday.avi"),
    ("Ten seconds from 1:02.5 on, then the first 50 frames of another movie backwards:",
     "zelo convert \\-o best.avi \\-\\-start 1:02.5 \\-\\-length 10 holiday.avi \\-\\-reverse \\-\\-length 50f intro.avi"),
    ("A near-lossless Motion JPEG, and an LZW-compressed TIFF:",
     "zelo convert \\-q 100 \\-o sharp.avi holiday.avi\nzelo convert \\-c lzw \\-o photo.tif photo.png"),
    ("One picture resampled, sharpened and framed:",
     "zelo image photo.bmp \\-\\-resample 640x427 \\-\\-sharpen \\-\\-border 8,8,8,8:white \\-o out.tga"),
    ("Every photograph 800 pixels wide as PNG, a worker process per core:",
     "zelo batch \\-o 'small/{stem}.png' photos/*.jpg \\-\\- image \\-\\-fit 800x"),
    ("What a file holds, as JSON:", "zelo info \\-\\-json clip.avi"),
    ("The codecs of AVI outputs, and the options each takes:", "zelo codecs avi"),
]

SEE_ALSO = "ffmpeg(1), ffprobe(1), sox(1), convert(1), tiffinfo(1), cp(1)"


def roff(text):
    """Escapes text for roff."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def bold_words(text):
    """Option names in bold, values in italics: -o,--output FILE."""
    out = []
    for word in re.split(r"(\s+|,)", text):
        if word.startswith("-"):
            out.append("\\fB" + roff(word) + "\\fR")
        elif word.strip() and word != ",":
            out.append("\\fI" + roff(word) + "\\fR")
        else:
            out.append(word)
    return "".join(out)


def parse_help(text):
    """The summary, the option groups [(title, [(head, description)])] and
    the notes (the lines after the option groups) of a command's help."""
    lines = text.rstrip("\n").split("\n")
    summary = lines[0]
    groups, notes = [], []
    i = 1
    while i < len(lines) and not lines[i].startswith("Usage:"):
        i += 1
    i += 1
    while i < len(lines):
        line = lines[i]
        if not notes and line and not line.startswith(" ") and line.endswith(":") and i + 1 < len(lines) \
                and lines[i + 1].startswith("  "):
            title, entries = line[:-1], []
            i += 1
            while i < len(lines) and lines[i].startswith("  "):
                entry = lines[i][2:]
                match = re.match(r"(\S.*?)(?: {2,}(.*))?$", entry)
                head, what = (match.group(1), match.group(2) or "") if match else (entry.strip(), "")
                i += 1
                while i < len(lines) and lines[i].startswith("    "):
                    what += (" " if what else "") + lines[i].strip()
                    i += 1
                entries.append((head, what))
            groups.append((title, entries))
        elif line.strip() or notes:
            notes.append(line)
            i += 1
        else:
            i += 1
    while notes and not notes[-1].strip():
        notes.pop()
    return summary, groups, notes


def clean_head(head):
    """An option's name and value as a person reads them."""
    head = re.sub(r"\s+Excludes:.*$", "", head)
    required = " REQUIRED" in head
    head = head.replace(" REQUIRED", "")
    head = re.sub(r"\s+\.\.\.", "...", head)
    head = re.sub(r":NONNEGATIVE", "", head)
    head = re.sub(r"INT:INT in \[(\d+) - (\d+)\]", r"\1-\2", head)
    head = re.sub(r":INT in \[(\d+) - (\d+)\]", "", head)
    head = re.sub(r",(?=-)", ", ", head)
    return head, required


def notes_roff(notes):
    """Notes as paragraphs; indented lines keep their layout."""
    out, literal = [], False
    for line in notes:
        indented = line.startswith(" ")
        if not line.strip():
            if literal:
                out.append(".fi")
                literal = False
            out.append(".PP")
            continue
        if indented and not literal:
            out.append(".nf")
            literal = True
        elif not indented and literal:
            out.append(".fi")
            literal = False
        out.append(roff(line))
    if literal:
        out.append(".fi")
    return out


def main():
    zelo, output = sys.argv[1], sys.argv[2]

    def run(*args):
        return subprocess.run([zelo, *args], check=True, capture_output=True, text=True).stdout

    version = run("--version").split("\n")[0].split()[1]
    stamp = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    date = time.strftime("%B %Y", time.gmtime(stamp))
    page = [f'.TH ZELO 1 "{date}" "zelo {version}" "User Commands"',
            ".SH NAME", "zelo \\- convert and describe pictures, movies and sound", ".SH SYNOPSIS"]
    for command, args in SYNOPSIS:
        page += [".B zelo " + command, args, ".br"] if args else [".B zelo " + command, ".br"]
    page += [".B zelo", "\\fB\\-\\-version\\fR | \\fB\\-\\-help\\fR"]
    page += [".SH DESCRIPTION", DESCRIPTION.rstrip("\n")]
    page.append(".SH COMMANDS")
    for command in COMMANDS:
        summary, groups, notes = parse_help(run("help", command))
        page += [".SS zelo " + command, roff(summary[:1].upper() + summary[1:]) + ".", ".PP"]
        page += notes_roff(notes)
        for title, entries in groups:
            page.append(".PP")
            page.append("\\fI" + roff(title) + "\\fR")
            for head, what in entries:
                if head.startswith("-h,--help"):
                    continue
                head, required = clean_head(head)
                page += [".TP", bold_words(head), roff(what) + (" (required)" if required else "")]
    page.append(".SH OPTIONS")
    _, groups, _ = parse_help(run("--help"))
    for title, entries in groups:
        if title != "Options":
            continue
        for head, what in entries:
            head, _ = clean_head(head)
            page += [".TP", bold_words(head), roff(what[:1].upper() + what[1:]) + "."]
    page.append(".SH EXIT STATUS")
    for code, what in EXIT_STATUS:
        page += [".TP", ".B " + code, what]
    page.append(".SH ENVIRONMENT")
    for name, what in ENVIRONMENT:
        page += [".TP", ".B " + name, what]
    page.append(".SH EXAMPLES")
    for what, command in EXAMPLES:
        page += [".PP", what, ".PP", ".RS", ".nf"] + command.split("\n") + [".fi", ".RE"]
    page += [".SH SEE ALSO", SEE_ALSO.replace("-", "\\-")]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
