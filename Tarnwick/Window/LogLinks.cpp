/*
 * Turns addresses in log text into links and opens the ones that pass. detectLinks matches
 * candidates with one pattern, trims and completes each, and keeps those isSafeLink accepts.
 * openLink runs that same check again before calling the opener, so a URL that did not come from
 * detectLinks meets the same rule.
 */
#include "Tarnwick/Window/LogLinks.h"

#include <QDesktopServices>
#include <QRegularExpression>

void openWithDesktop(const QUrl& url) { QDesktopServices::openUrl(url); }

bool isSafeLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    // A mailto URL has no host; its address is the path.
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openLink(const QUrl& url, const LinkOpener& opener) {
    if (!isSafeLink(url)) return false;
    if (opener) opener(url);
    return true;
}

std::vector<DetectedLink> detectLinks(const QString& text) {
    // Web addresses with a scheme or a "www." start, and mail addresses; trailing punctuation of
    // the sentence is not part of the address.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![\w@.])(?:(https?://|www\.)[^\s<>"]+|(?:mailto:)?[\w.+-]+@[\w-]+(?:\.[\w-]+)+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    std::vector<DetectedLink> links;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        QString found = match.captured(0);
        while (!found.isEmpty() && QStringLiteral(".,;:!?)]}'").contains(found.back())) found.chop(1);
        if (found.isEmpty()) continue;
        QUrl url;
        // The pattern ignores case, so prefixes are compared in lower case while the URL is built
        // from the text as written.
        const QString lower = found.toLower();
        if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")))
            url = QUrl(found, QUrl::StrictMode);
        else if (lower.startsWith(QLatin1String("www.")))
            url = QUrl(QStringLiteral("http://") + found, QUrl::StrictMode);
        else if (lower.startsWith(QLatin1String("mailto:")))
            url = QUrl(found, QUrl::StrictMode);
        else
            url = QUrl(QStringLiteral("mailto:") + found, QUrl::StrictMode);
        if (!isSafeLink(url)) continue;
        // Positions refer to the text, not the URL: a 16-character match at 4 that loses a full
        // stop gives start 4, length 15, even when a scheme was put in front for the URL.
        links.push_back({int(match.capturedStart(0)), int(found.size()), url});
    }
    return links;
}
