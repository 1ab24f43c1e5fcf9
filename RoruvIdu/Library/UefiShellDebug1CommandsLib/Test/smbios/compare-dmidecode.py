#!/usr/bin/env python3
"""Compares what smbiosview printed for a table with what dmidecode
decodes from the same dump: the structures (handle, type, formatted length
and whole size, in table order), the string fields, and a set of decoded
values. The layouts differ; only the fields are compared.

    compare-dmidecode.py SMBIOSVIEW_OUTPUT DUMP

Prints one line per difference and exits 1 when there is any.
"""
import re
import subprocess
import sys

# (type, smbiosview field) -> dmidecode field, for fields both print as
# the same text.
STRINGS = {
    0: {'Vendor': 'Vendor', 'BiosVersion': 'Version', 'BiosReleaseDate': 'Release Date'},
    1: {'Manufacturer': 'Manufacturer', 'ProductName': 'Product Name', 'Version': 'Version',
        'SerialNumber': 'Serial Number', 'SKUNumber': 'SKU Number', 'Family': 'Family'},
    2: {'Manufacturer': 'Manufacturer', 'ProductName': 'Product Name', 'Version': 'Version',
        'SerialNumber': 'Serial Number', 'AssetTag': 'Asset Tag', 'LocationInChassis': 'Location In Chassis'},
    3: {'Manufacturer': 'Manufacturer', 'Version': 'Version', 'SerialNumber': 'Serial Number',
        'AssetTag': 'Asset Tag', 'SKUNumber': 'SKU Number'},
    4: {'SocketDesignation': 'Socket Designation', 'ProcessorManufacture': 'Manufacturer',
        'ProcessorVersion': 'Version', 'SerialNumber': 'Serial Number', 'AssetTag': 'Asset Tag',
        'PartNumber': 'Part Number'},
    7: {'SocketDesignation': 'Socket Designation'},
    8: {'InternalReferenceDesignator': 'Internal Reference Designator',
        'ExternalReferenceDesignator': 'External Reference Designator'},
    9: {'SlotDesignation': 'Designation'},
    13: {'CurrentLanguages': 'Currently Installed Language'},
    17: {'DeviceLocator': 'Locator', 'BankLocator': 'Bank Locator', 'Manufacturer': 'Manufacturer',
         'SerialNumber': 'Serial Number', 'AssetTag': 'Asset Tag', 'PartNumber': 'Part Number'},
    26: {'Description': 'Description'},
    39: {'Location': 'Location', 'DeviceName': 'Name', 'Manufacturer': 'Manufacturer',
         'SerialNumber': 'Serial Number', 'AssetTagNumber': 'Asset Tag', 'ModelPartNumber': 'Model Part Number',
         'RevisionLevel': 'Revision'},
}

# (type, smbiosview field) -> (dmidecode field, unit dmidecode appends):
# decimal values both print.
NUMBERS = {
    4: {'ExternalClock': ('External Clock', 'MHz'), 'MaxSpeed': ('Max Speed', 'MHz'),
        'CurrentSpeed': ('Current Speed', 'MHz'), 'CoreCount': ('Core Count', ''),
        'ThreadCount': ('Thread Count', ''), 'EnabledCoreCount': ('Core Enabled', '')},
    9: {'DataBusWidth': ('Data Bus Width', '')},
    17: {'TotalWidth': ('Total Width', 'bits'), 'DataWidth': ('Data Width', 'bits')},
    21: {'NumberOfButtons': ('Buttons', '')},
}


def dmidecode(dump, *args):
    return subprocess.run(['dmidecode', '--from-dump', dump, *args], check=True, capture_output=True,
                          text=True).stdout


def dmi_structures(dump):
    """[(handle, type, length, size, strings)] in table order, from -u."""
    out = []
    for block in dmidecode(dump, '-u').split('\n\n'):
        m = re.search(r'^Handle 0x([0-9A-F]{4}), DMI type (\d+), (\d+) bytes', block, re.M)
        if not m:
            continue
        strings = []
        if '\tStrings:' in block:
            lines = block.split('\tStrings:\n', 1)[1].splitlines()
            strings = [lines[i].strip() for i in range(1, len(lines), 2)]
        # The raw hex of each string shows its bytes: its length is what
        # the string area holds, whatever dmidecode prints as text.
        raw_lengths = []
        if '\tStrings:' in block:
            lines = block.split('\tStrings:\n', 1)[1].splitlines()
            raw_lengths = [len(lines[i].split()) for i in range(0, len(lines), 2)]
        length = int(m.group(3))
        size = length + (sum(raw_lengths) + 1 if raw_lengths else 2)
        out.append((int(m.group(1), 16), int(m.group(2)), length, size, strings))
    return out


def dmi_fields(dump):
    """handle -> {field: value} of the decoded output."""
    fields = {}
    for block in dmidecode(dump).split('\n\n'):
        m = re.search(r'^Handle 0x([0-9A-F]{4}), DMI type (\d+)', block, re.M)
        if not m:
            continue
        values = {}
        for line in block.splitlines():
            f = re.match(r'^\t([^\t:][^:]*): (.*)$', line)
            if f:
                values.setdefault(f.group(1), f.group(2))
        fields[int(m.group(1), 16)] = values
    return fields


def view_structures(text):
    """[(handle, type, length, size, {field: value}, lines)] from smbiosview."""
    out = []
    for block in text.split('Dump Structure as:\n')[1:]:
        head = text  # only for error messages
        m = re.search(r'^Index=\d+,Length=0x([0-9A-F]+),', block, re.M)
        t = re.search(r'^Format part Len : (\d+)\nStructure Handle: (\d+)', block, re.M)
        ty = re.search(r'^Structure Type:(.*)$', block, re.M)
        if not (m and t and ty):
            continue
        values = {}
        for line in block.splitlines():
            f = re.match(r'^([A-Za-z0-9]+): (.*)$', line)
            if f:
                values.setdefault(f.group(1), f.group(2))
        out.append([int(t.group(2)), None, int(t.group(1)), int(m.group(1), 16), values, block])
    # The type is in the line before each block.
    types = [int(x) for x in re.findall(r'^Type=(\d+), Handle=0x[0-9A-F]+$', text, re.M)]
    for s, ty in zip(out, types):
        s[1] = ty
    return out


def main():
    view_text = open(sys.argv[1], encoding='utf-8', errors='replace').read().replace('\r', '')
    dump = sys.argv[2]
    problems = []
    dmi = dmi_structures(dump)
    view = view_structures(view_text)
    got = [(h, t, l, s) for h, t, l, s, _, _ in view]
    want = [(h, t, l, s) for h, t, l, s, _ in dmi]
    if got != want:
        problems.append(f'structures differ:\n  smbiosview {got}\n  dmidecode  {want}')
    fields = dmi_fields(dump)
    for handle, stype, _, _, values, _ in view:
        theirs = fields.get(handle, {})
        for mine, their in STRINGS.get(stype, {}).items():
            if mine in values and their in theirs and values[mine] != theirs[their]:
                problems.append(f'handle {handle:#x} {mine}: {values[mine]!r} but dmidecode {their}: {theirs[their]!r}')
            if mine in values and their not in theirs:
                problems.append(f'handle {handle:#x} {mine}: dmidecode shows no {their}')
        for mine, (their, unit) in NUMBERS.get(stype, {}).items():
            if mine in values and their in theirs:
                if f'{values[mine]} {unit}'.strip() != theirs[their]:
                    problems.append(f'handle {handle:#x} {mine}: {values[mine]} but dmidecode {their}: {theirs[their]}')
    # Decoded values whose texts agree in substance.
    for handle, stype, _, _, values, block in view:
        theirs = fields.get(handle, {})
        if stype == 3 and 'Type' in theirs:
            if theirs['Type'] not in block:
                problems.append(f'handle {handle:#x} enclosure type {theirs["Type"]!r} not shown')
            if (theirs.get('Lock') == 'Present') != ('Chassis Lock present' in block):
                problems.append(f'handle {handle:#x} chassis lock differs')
        if stype == 17 and 'Type' in theirs:
            if f'Memory Device - Type: {theirs["Type"]}' not in block:
                problems.append(f'handle {handle:#x} memory type {theirs["Type"]!r} not shown')
            size = re.match(r'(\d+) (MB|GB)$', theirs.get('Size', ''))
            if size and 'Size' in values:
                mb = int(size.group(1)) * (1024 if size.group(2) == 'GB' else 1)
                if int(values['Size']) != mb:
                    problems.append(f'handle {handle:#x} memory size {values["Size"]} MB but dmidecode {theirs["Size"]}')
        if stype == 4 and 'Family' in theirs:
            def words(s):
                s = re.sub(r'\((R|TM)\)', '', s).lower()
                return [w for w in re.split(r'[\s-]+', s) if w and w not in ('intel', 'amd', 'processor', 'family')]
            m = re.search(r'^Processor Family: (.*)$', block, re.M)
            if theirs['Family'] == '<OUT OF SPEC>':
                if not m or m.group(1) != 'Undefined processor family and type':
                    problems.append(f'handle {handle:#x} family {m.group(1) if m else None!r} for an undefined value')
            elif not m or words(theirs['Family']) != [w for w in words(m.group(1)) if w in words(theirs['Family'])]:
                problems.append(f'handle {handle:#x} family {m.group(1) if m else None!r} but dmidecode {theirs["Family"]!r}')
        if stype == 0 and 'ROM Size' in theirs:
            m = re.search(r'^BiosSize:  (\d+) KB', block, re.M)
            ext = re.search(r'^ExtendedBiosSize:  (\d+) (MB|GB)', block, re.M)
            # The extended size counts only when the old field is at its top.
            kb = int(m.group(1)) if m else None
            shown = f'{ext.group(1)} {ext.group(2)}' if ext and kb == 16384 else (f'{kb // 1024} MB' if m else None)
            if shown != theirs['ROM Size']:
                problems.append(f'handle {handle:#x} BIOS size {shown!r} but dmidecode {theirs["ROM Size"]!r}')
    for p in problems:
        print(p)
    if not view:
        print('smbiosview showed no structure')
        return 1
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
