#pragma once
// The link rules of the session log's text, which both log views (the sidebar and the text-log
// window) and the drawing of a log line follow: which addresses in a line become links, which
// links may be opened, and the opening itself.
//
// The text comes from other players, so its links are untrusted: only http, https and mailto
// addresses are ever made into links or opened, and only through a link opener.

#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

using LinkOpener = std::function<void(const QUrl&)>;

// An address found in a text: (start, length, address), UTF-16 positions.
struct DetectedLink {
    int start = 0;
    int length = 0;
    QUrl url;
};

// The web addresses (with a scheme or a "www." start) and mail addresses in a text, without the
// sentence's trailing punctuation; only those that isSafeLink lets through.
std::vector<DetectedLink> detectLinks(const QString& text);
// http and https with a host, and mailto with an address.
bool isSafeLink(const QUrl& url);
// Hands a clicked link to `opener` when it is safe; returns whether it did.
bool openLink(const QUrl& url, const LinkOpener& opener);
// The application's way of opening links: the desktop's.
void openWithDesktop(const QUrl& url);
