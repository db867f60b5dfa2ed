#!/usr/bin/env python3
"""The documentation a newcomer reads must hold: every link and image in README
and docs/ leads somewhere (a file, and a heading where an anchor is given),
every page in docs/ is reachable from README, and the manual page documents
exactly the options that `tgfmon --help` prints.

Usage: check_docs.py SOURCE_DIR [TGFMON_EXECUTABLE]
"""
import os
import re
import subprocess
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')


def slug(heading):
    # GitHub's anchors: lower case, punctuation dropped, blanks to '-'.
    s = heading.strip().lower()
    s = re.sub(r'[^\w\- ]', '', s)
    return s.replace(' ', '-')


def anchors(path):
    out = set()
    in_code = False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('```'):
                in_code = not in_code
            elif not in_code and line.startswith('#'):
                out.add(slug(line.lstrip('#')))
    return out


def check_links(root):
    problems = []
    pages = [os.path.join(root, 'README.md')]
    docs = os.path.join(root, 'docs')
    pages += sorted(os.path.join(docs, p) for p in os.listdir(docs) if p.endswith('.md'))
    linked_from_readme = set()
    for page in pages:
        in_code = False
        with open(page, encoding='utf-8') as f:
            for n, line in enumerate(f, 1):
                if line.startswith('```'):
                    in_code = not in_code
                    continue
                if in_code:
                    continue
                for target in LINK.findall(line):
                    if re.match(r'^[a-z]+:', target):
                        continue
                    path, _, anchor = target.partition('#')
                    full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    where = '%s:%d' % (os.path.relpath(page, root), n)
                    if not os.path.exists(full):
                        problems.append('%s: %s does not exist' % (where, target))
                        continue
                    if anchor and full.endswith('.md') and anchor not in anchors(full):
                        problems.append('%s: %s has no heading for #%s' % (where, path or 'this page', anchor))
                    if page.endswith('README.md'):
                        linked_from_readme.add(full)
    for page in pages[1:]:
        if os.path.normpath(page) not in linked_from_readme:
            problems.append('docs/%s is not linked from README.md' % os.path.basename(page))
    return problems


def help_options(exe):
    text = subprocess.run([exe, '--help'], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, QT_QPA_PLATFORM='offscreen')).stdout
    if not text:
        return None
    return set(re.findall(r'(?<![\w-])(--[a-z][a-z-]*|-h)\b', text))


def man_options(path):
    text = open(path, encoding='utf-8').read().replace('\\-', '-')
    section = text.split('.SH OPTIONS', 1)[1].split('.SH ', 1)[0]
    found = set()
    lines = section.split('\n')
    for i, line in enumerate(lines):
        if line == '.TP' and i + 1 < len(lines):
            found |= set(re.findall(r'(?<![\w-])(--[a-z][a-z-]*|-h)\b', lines[i + 1]))
    return found


def main():
    root = sys.argv[1]
    problems = check_links(root)
    if len(sys.argv) > 2:
        helped = help_options(sys.argv[2])
        if helped is None:
            problems.append('%s --help printed nothing' % sys.argv[2])
        else:
            manned = man_options(os.path.join(root, 'packaging/debian/tgfmon.1'))
            for o in sorted(helped - manned):
                problems.append('the manual page lacks %s, which --help prints' % o)
            for o in sorted(manned - helped):
                problems.append('the manual page names %s, which --help does not know' % o)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
