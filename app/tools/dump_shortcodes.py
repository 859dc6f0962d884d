"""Writes the shortcodes of Debian's python3-emoji as JSON: for each emoji,
keyed by its code points in lower-case hex without U+FE0F joined by "-",
its aliases and then its English name, colons removed."""
import json
import sys

import emoji


def key_of(text):
    return "-".join(format(ord(c), "x") for c in text if ord(c) != 0xFE0F)


def main():
    out = {}
    for text, data in emoji.EMOJI_DATA.items():
        codes = [c.strip(":") for c in data.get("alias", [])]
        if "en" in data:
            codes.append(data["en"].strip(":"))
        key = key_of(text)
        if key not in out:
            out[key] = codes
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, sort_keys=True, indent=0)
        f.write("\n")


main()
