#pragma once

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QWidget>

#include <chrono>
#include <optional>

namespace kvio {

class ScrollController;

struct RevealOffsets {
    double start; // the element's start at the viewport's start
    QAbstractScrollArea* area;
    double end; // the element's end at the viewport's end
};

// A frameless, bar-less, unfocusable scroll area over content that lets
// what lies behind it show through; the remote scrolls it by focus.
QScrollArea* plainScrollArea(QWidget* content);

// The scroll controller of a scroll area, made on first use and owned by
// the area, so that a pending target never keeps an area alive.
ScrollController& scrollControllerOf(QAbstractScrollArea* area);

std::optional<RevealOffsets> itemRevealOffsets(const QWidget* element);
// Keeps a focused element inside its scroll view with margin from the edge
// it approaches; one taller than the viewport aligns with its start.
void keepScrollTargetVisible(const QWidget* element, double margin);
// Clamped; continues from the target already under way; 160 ms ease-out,
// a jump with reduced motion.
void animateScrollTo(QAbstractScrollArea* area, double target,
                     std::chrono::milliseconds duration = std::chrono::milliseconds(160));

enum class RevealAlign { start, end };
// Scrolls so that element's start (or end) meets the viewport's.
void revealAligned(const QWidget* element, RevealAlign align, std::chrono::milliseconds duration, int extraAbove = 0);

} // namespace kvio
