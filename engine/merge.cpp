// Segment merging: puts pieces of one line in order, joins runs of consecutive pieces into
// compound lines, prunes thick short members, and drops short segments left on their own.
#include <cstdlib>

#include "rx_internal.h"

namespace {

constexpr int32_t kCellPixels = 8;

// Bubble pass: a segment that lies wholly right of its successor's last column and starts near
// the row where that successor ends moves behind it, as often as needed.
void Reorder(RxLine *&head) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        RxLine **link = &head;
        RxLine *cur = head;
        while (cur != nullptr && cur->next != nullptr) {
            RxLine *nxt = cur->next;
            if (cur->xStart >= nxt->xEnd - 8 && std::abs(cur->yStart - nxt->yEnd) < 8) {
                cur->next = nxt->next;
                nxt->next = cur;
                *link = nxt;
                link = &nxt->next;
                swapped = true;
            } else {
                link = &cur->next;
                cur = nxt;
            }
        }
    }
}

// Unlinks and releases the members markedly thicker than the compound and short; the
// compound's own fields keep counting them.
void Prune(RxLine *compound) {
    RxLine **link = &compound->members;
    while (*link != nullptr) {
        RxLine *member = *link;
        if (member->thickness > compound->thickness + 1 && member->length < 40) {
            *link = member->next;
            RxFree(member);
        } else {
            link = &member->next;
        }
    }
}

void Join(RxLine *&head) {
    const int32_t reach = kRxParams.joinReach * kCellPixels;
    RxLine **link = &head;
    RxLine *cur = head;
    while (cur != nullptr) {
        int32_t minX = cur->xStart, rowAtMinX = cur->yStart;
        int32_t maxX = cur->xEnd, rowAtMaxX = cur->yEnd;
        int64_t sumLength = cur->xEnd - cur->xStart - 8;
        int64_t sumWeighted = sumLength * cur->thickness;
        int64_t sumInk = cur->inkPercent;
        int64_t count = 1;
        RxLine *last = cur;
        for (RxLine *cand = cur->next; cand != nullptr; cand = cand->next) {
            const int32_t gapRight = cand->xStart - maxX + 8;
            const int32_t gapLeft = cand->xEnd - minX + 8;
            const bool continuesRight =
                gapRight >= 0 && gapRight < reach && std::abs(cand->yStart - rowAtMaxX) < 5;
            // Not the mirror of the first test: it measures from minX to the candidate's end.
            const bool reachesLeft =
                gapLeft >= 0 && gapLeft < reach && std::abs(cand->yEnd - rowAtMinX) < 5;
            if (!continuesRight && !reachesLeft)
                break;
            const int64_t l = cand->xEnd - cand->xStart - 8;
            sumLength += l;
            sumWeighted += l * cand->thickness;
            sumInk += cand->inkPercent;
            count += 1;
            if (cand->xStart < minX) {
                minX = cand->xStart;
                rowAtMinX = cand->yStart;
            }
            if (cand->xEnd > maxX) {
                maxX = cand->xEnd;
                rowAtMaxX = cand->yEnd;
            }
            last = cand;
        }
        RxLine *compound = last == cur ? nullptr : RxNew<RxLine>();
        if (compound == nullptr) {
            // A lone record, or no memory for the compound: the records stay as they are.
            link = &cur->next;
            cur = cur->next;
            continue;
        }
        compound->xStart = minX;
        compound->yStart = rowAtMinX;
        compound->xEnd = maxX;
        compound->yEnd = rowAtMaxX;
        compound->length = maxX - minX - 8;
        compound->lengthSum = static_cast<int32_t>(sumLength);
        compound->thickness = static_cast<int32_t>(double(sumWeighted) / double(sumLength));
        compound->inkPercent = static_cast<int32_t>(sumInk / count);
        compound->kind = RX_LINE_COMPOUND;
        compound->members = cur;
        compound->next = last->next;
        last->next = nullptr;
        *link = compound;
        Prune(compound);
        link = &compound->next;
        cur = compound->next;
    }
}

void RemoveLoneShort(RxLine *&head) {
    RxLine **link = &head;
    while (*link != nullptr) {
        RxLine *line = *link;
        if (line->kind == RX_LINE_SHORT) {
            *link = line->next;
            RxFree(line);
        } else {
            link = &line->next;
        }
    }
}

} // namespace

void RxMergeSegments(RxPassState *state) {
    Reorder(state->lines);
    Join(state->lines);
    RemoveLoneShort(state->lines);
}
