// The renderer that zr_play and the web page play through follows the song under the player's
// tempo and pitch scales: its rows start on the frames where the player's own row events put
// them, and a song played once ends at its end, as long as the scale makes it.
#include <gtest/gtest.h>

#include <vector>

#include "stm32_zr_modplayer.h"
#include "tools_support.h"
#include "zr_render.h"

namespace {

using namespace zr_tools_test;

// Two patterns at speed 3 with a pattern delay (row 4, EE2) and a loop played twice (rows 8 to
// 10, E60 and E62), so that rows are held and repeated; notes on every fourth row.
std::vector<uint8_t> heldAndLoopedRows() {
    ModBuilder song = squareSong({0, 1}, 2);
    song.at(0, 0, 1, effect(0xF03));
    song.at(0, 4, 1, effect(0xEE2));
    song.at(0, 8, 1, effect(0xE60));
    song.at(0, 10, 1, effect(0xE62));
    for (uint8_t p = 0; p < 2; ++p) {
        for (uint8_t row = 0; row < 64; row += 4) song.at(p, row, 0, note(p == 0 ? 428 : 320).sample(1));
    }
    return song.build();
}

struct Rendered {
    std::vector<zr_tools::RowStart> rows;    // the renderer's
    std::vector<zr_tools::RowStart> events;  // the player's
    uint64_t frames = 0;
    zr_tools::End end = zr_tools::End::Playing;
};

Rendered renderOnce(std::vector<uint8_t>& bytes, uint32_t tempo, uint32_t pitch) {
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    zr_tools::Renderer renderer;
    Rendered out;
    EXPECT_EQ(renderer.start(&file, false), MODFILE_OK);
    EXPECT_EQ(ZR_Modplayer_SetTempoScale(tempo, 0), MODFILE_OK);
    EXPECT_EQ(ZR_Modplayer_SetPitchScale(pitch, 0), MODFILE_OK);
    ZR_Modplayer_WatchSong(ZR_SONG_ROW);
    renderer.setRowCallback([&out](const zr_tools::RowStart& row) { out.rows.push_back(row); });
    std::vector<zr_tools::PcmFrame> frames(256);  // short enough that the event queue never fills
    for (size_t n; (n = renderer.render(frames.data(), frames.size())) != 0;) {
        out.frames += n;
        for (ZR_SongEvent_t e; ZR_Modplayer_NextSongEvent(&e);)
            out.events.push_back({e.frame, e.order, e.pattern, e.row});
    }
    EXPECT_EQ(ZR_Modplayer_SongEventsLost(), 0);
    out.end = renderer.end();
    return out;
}

TEST(RendererScales, RowsStartWhereThePlayerPutsThemAndTheSongEndsAtItsEnd) {
    std::vector<uint8_t> bytes = heldAndLoopedRows();
    const Rendered unscaled = renderOnce(bytes, ZR_SCALE_UNITY, ZR_SCALE_UNITY);
    ASSERT_EQ(unscaled.end, zr_tools::End::SongEnd);
    // 2 x 64 rows, the delayed row once more, rows 8 to 10 twice more (the loop plays them three
    // times in all): every row start a row event and a renderer row.
    ASSERT_EQ(unscaled.rows.size(), 128u + 6u);

    struct Case {
        uint32_t tempo, pitch;
    };
    const Case cases[] = {
        {ZR_SCALE_UNITY, 2 * ZR_SCALE_UNITY},      // pitch alone: the same rows and length
        {ZR_SCALE_UNITY * 3 / 4, ZR_SCALE_UNITY},  // ticks of 820 x 4 / 3 frames, a fraction carried
        {ZR_SCALE_UNITY * 3 / 2, ZR_SCALE_UNITY / 2}, {ZR_SCALE_LOWEST, ZR_SCALE_UNITY},
        {ZR_SCALE_HIGHEST, ZR_SCALE_HIGHEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << ", pitch " << c.pitch);
        const Rendered scaled = renderOnce(bytes, c.tempo, c.pitch);
        EXPECT_EQ(scaled.end, zr_tools::End::SongEnd);
        ASSERT_EQ(scaled.rows.size(), unscaled.rows.size());
        ASSERT_EQ(scaled.events.size(), scaled.rows.size());
        for (size_t i = 0; i < scaled.rows.size(); ++i) {
            const zr_tools::RowStart &row = scaled.rows[i], &event = scaled.events[i];
            EXPECT_EQ(row.frame, event.frame) << "row " << i;
            EXPECT_EQ(row.order, unscaled.rows[i].order) << "row " << i;
            EXPECT_EQ(row.row, unscaled.rows[i].row) << "row " << i;
            EXPECT_EQ(event.row, row.row) << "row " << i;
        }
        // The whole song at one scale lasts its unscaled frames x 65,536 / scale, less than one
        // frame short: that, rounded down.
        EXPECT_EQ(scaled.frames, unscaled.frames * ZR_SCALE_UNITY / c.tempo);
    }
}

}  // namespace
