#pragma once
// The start of a benchmark program whose benchmarks need widgets: one QApplication, on Qt's
// offscreen platform unless another is asked for, lives across every benchmark and ends before the
// program does, as the client's does.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

inline int runBenchmarksInQtApplication(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
