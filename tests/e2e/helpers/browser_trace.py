#!/usr/bin/env python3
"""Reads a Wine trace of the ieframe channel (WINEDEBUG=+ieframe,+timestamp)
and prints one line per browser object the program created, in order:

  browser N: sequence=create,site,... documents=K waited=S.SS after_release=M outlived=no

sequence  the calls that make up the hosting, in the order they came, a run
          of the same call written once: create, site (SetClientSite with a
          site), initnew, verb-5/-1/-4 (DoVerb; ":empty" added when the
          rectangle given is empty), offline (put_Offline true),
          navigate:URL, document (get_Document), uideactivate, deactivate,
          close, unsite (SetClientSite with null), released (the last
          reference went)
documents how many times the document was asked for
waited    seconds from the navigation to the last ask for the document
after_release  trace lines that touched the object after its last reference
          went
outlived  yes when the object was still alive when the next one was created
"""
import re
import sys

STAMP = re.compile(r'^(\d+\.\d+):[0-9a-f]+:\w+:ieframe:(\w+) (.*)$')
OBJECT = re.compile(r'^\(([0-9A-Fa-f]{8,16})\)')


class Browser:
    def __init__(self):
        self.pointer = None
        self.events = []
        self.documents = 0
        self.navigated_at = None
        self.last_document_at = None
        self.released = False
        self.after_release = 0
        self.outlived = False

    def add(self, event):
        if not self.events or self.events[-1] != event:
            self.events.append(event)


def event_of(function, rest):
    """The hosting call a trace line stands for, or None."""
    if function == 'OleObject_SetClientSite':
        # A null site: eight zeros in a 32-bit process, sixteen in a 64-bit one.
        return 'unsite' if re.search(r'->\(0+\)$', rest) else 'site'
    if function == 'PersistStreamInit_InitNew':
        return 'initnew'
    if function == 'OleObject_DoVerb':
        verb = re.search(r'->\((-?\d+) ', rest)
        if not verb:
            return None
        return 'verb' + verb.group(1) + (':empty' if rest.endswith(' (0,0)-(0,0))') else '')
    if function == 'WebBrowser_put_Offline':
        return 'offline' if rest.endswith('->(ffffffff)') else 'online'
    if function == 'WebBrowser_Navigate':
        url = re.search(r'->\(L"([^"]*)"', rest)
        return 'navigate:' + (url.group(1) if url else '?')
    if function == 'WebBrowser_get_Document':
        return 'document'
    if function == 'OleInPlaceObject_UIDeactivate':
        return 'uideactivate'
    if function == 'OleInPlaceObject_InPlaceDeactivate':
        return 'deactivate'
    if function == 'OleObject_Close':
        return 'close'
    if function == 'WebBrowser_Release' and rest.endswith(' ref=0'):
        return 'released'
    return None


def main(path):
    browsers = []
    current = None
    for line in open(path, encoding='utf-8', errors='replace'):
        match = STAMP.match(line.rstrip('\r\n'))
        if not match:
            continue
        stamp, function, rest = float(match.group(1)), match.group(2), match.group(3)
        if function == 'create_webbrowser':
            if current is not None and not current.released:
                current.outlived = True
            current = Browser()
            current.add('create')
            browsers.append(current)
            continue
        if current is None:
            continue
        found = OBJECT.match(rest)
        if not found:
            continue
        pointer = found.group(1)
        if current.pointer is None and function.startswith('WebBrowser_'):
            current.pointer = pointer
        # The latest object at that address (an address may be used again).
        owner = next((b for b in reversed(browsers) if b.pointer == pointer), None)
        if owner is None:
            continue
        if owner.released:
            owner.after_release += 1
            continue
        event = event_of(function, rest)
        if event is None:
            continue
        if event == 'document':
            owner.documents += 1
            owner.last_document_at = stamp
        elif event.startswith('navigate:'):
            owner.navigated_at = stamp
        elif event == 'released':
            owner.released = True
        owner.add(event)
    for number, browser in enumerate(browsers, 1):
        waited = 'none'
        if browser.navigated_at is not None and browser.last_document_at is not None:
            waited = '%.2f' % (browser.last_document_at - browser.navigated_at)
        print('browser %d: sequence=%s documents=%d waited=%s after_release=%d outlived=%s' %
              (number, ','.join(browser.events), browser.documents, waited, browser.after_release,
               'yes' if browser.outlived else 'no'))


if __name__ == '__main__':
    main(sys.argv[1])
