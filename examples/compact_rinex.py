"""A small Compact RINEX 3.0 encoder: RINEX 3 observation text in, Compact RINEX text out.

    from compact_rinex import compact
    crx_text = compact(rinex_text)

The format (Hatanaka 2008) keeps the header as it is, writes each epoch line as a character
difference to the previous one (a complete line, starting with '>', for the first), the receiver
clock offset as an integer difference, and each satellite's observations as integers in
thousandths, differenced up to the third order along the satellite's arc, followed by its
loss-of-lock and signal-strength characters as a character difference. A satellite that was not
in the previous epoch, or a value that was blank, starts a new arc ("3&value").

Enough for the RINEX 3 files this project writes (observation epochs, flag 0 or 1, no event
records); plain Python, deterministic, no dependencies.
"""

ORDER = 3
LIST_COLUMN = 41  # Compact RINEX 3 lists the satellites from column 42 of the epoch line
FIELD = 16  # F14.3 value, loss of lock, signal strength

VERSION_LINE = f"{'3.0':<20}{'COMPACT RINEX FORMAT':<40}CRINEX VERS   / TYPE"
PROGRAM_LINE = f"{'compact_rinex.py':<40}{'01-Mar-24 12:00':<20}CRINEX PROG / DATE"


def text_diff(before, now):
    """' ' keeps a character, '&' blanks it, anything else replaces it; trailing keeps dropped."""
    out = []
    for i in range(max(len(before), len(now))):
        a = before[i] if i < len(before) else " "
        b = now[i] if i < len(now) else " "
        out.append(" " if a == b else ("&" if b == " " else b))
    return "".join(out).rstrip(" ")


class Arc:
    """One value's differences as the decoder keeps them: d[0] the value, d[k] the k-th difference."""

    def __init__(self, value):
        self.d = [value]

    def next(self, value):
        """The difference that takes the decoder from its state to `value`."""
        level = min(len(self.d), ORDER)
        x = value - sum(self.d[:level])
        new = self.d[:level] + [x]
        for k in range(level - 1, -1, -1):
            new[k] = new[k] + new[k + 1]
        self.d = new[: level + 1]
        return x


def thousandths(field):
    """An F14.3 field as an integer of thousandths; None when blank."""
    text = field.strip()
    return int(text.replace(".", "")) if text else None


def observation_counts(header_lines):
    counts, system = {}, None
    for line in header_lines:
        if line[60:].strip() == "SYS / # / OBS TYPES":
            if line[0] != " ":
                system = line[0]
                counts[system] = int(line[3:6])
    return counts


def compact(rinex):
    """The Compact RINEX 3.0 text of a RINEX 3 observation text."""
    lines = rinex.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    end = next(i for i, line in enumerate(lines) if line[60:].strip() == "END OF HEADER")
    counts = observation_counts(lines[:end])
    out = [VERSION_LINE, PROGRAM_LINE] + lines[: end + 1]

    previous_epoch = None
    clock = None  # the clock offset's arc
    arcs, flags = {}, {}  # per satellite: value arcs (None while blank) and indicator text
    i = end + 1
    while i < len(lines):
        epoch = lines[i]
        count = int(epoch[32:35])
        records = lines[i + 1: i + 1 + count]
        i += 1 + count
        sats = [r[:3] for r in records]
        # Date, flag and count as RINEX writes them; the clock offset goes on a line of its own.
        line = epoch[:35].ljust(LIST_COLUMN) + "".join(sats)
        out.append(line if previous_epoch is None else text_diff(previous_epoch, line))
        previous_epoch = line

        offset = epoch[41:56].strip()
        if offset:
            value = int(offset.replace(".", ""))
            if clock is None:
                clock = Arc(value)
                out.append(f"{ORDER}&{value}")
            else:
                out.append(str(clock.next(value)))
        else:
            clock = None
            out.append("")

        seen = set(sats)
        for sat in [s for s in arcs if s not in seen]:
            del arcs[sat], flags[sat]
        for record in records:
            sat, n = record[:3], counts[record[0]]
            body = record[3:].ljust(FIELD * n)
            sat_arcs = arcs.setdefault(sat, [None] * n)
            before = flags.get(sat, " " * 2 * n)
            tokens, now = [], []
            for k in range(n):
                field = body[FIELD * k: FIELD * (k + 1)]
                value = thousandths(field[:14])
                if value is None:
                    sat_arcs[k] = None
                    tokens.append("")
                    now.append("  ")
                elif sat_arcs[k] is None:
                    sat_arcs[k] = Arc(value)
                    tokens.append(f"{ORDER}&{value}")
                    now.append(field[14:16])
                else:
                    tokens.append(str(sat_arcs[k].next(value)))
                    now.append(field[14:16])
            now = "".join(now)
            diff = text_diff(before, now)
            flags[sat] = now
            out.append(" ".join(tokens) + " " + diff if diff else " ".join(tokens).rstrip(" "))
    return "\n".join(out) + "\n"
