// The headers nearly every source of the test tree includes, parsed once per target instead of
// once per source (TW_PRECOMPILE). Only what a target can already see is taken: Qt only where
// the target compiles against Qt, asio only where it is configured. Sources still include what
// they use; the program's own build does not precompile, so a missing include shows there.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#if __has_include(<QtWidgets/QWidget>)
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#endif

#if defined(ASIO_STANDALONE)
#include <asio.hpp>
#endif
