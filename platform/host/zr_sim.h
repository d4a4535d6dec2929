// The simulated STM32F4: the register blocks of zr_chip.h with models of the clock tree and its
// crystal, SysTick, TIM7, the NVIC and the DAC, and the thread that plays the part of the TIM7
// interrupt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace zr_sim {

// Puts every register back to its reset value and simulated time to 0. Not to be called while an
// InterruptThread runs.
void reset();

// The 8 MHz crystal: whether there is one, and how long after it is switched on it reports
// ready. From reset it is present and starts in 2 ms, the typical start-up time.
void setCrystalPresent(bool present);
void setCrystalStartSeconds(double seconds);
// Whether the PLL locks once its input is ready (it does unless a test says otherwise).
void setPllLocks(bool locks);
// The chip's DBGMCU_IDCODE, device and silicon revision: from reset an STM32F407 of revision 1.
void setIdCode(uint32_t idcode);

// The core's time while the clock set-up polls. Nothing executes instructions here, so each read
// of a register that a set-up loop polls (RCC's CR and CFGR, SysTick's current value) moves the
// core's time on by `cycles` of the current system clock: the cost of one read and its share of
// the loop around it. From reset 4 cycles, so that a loop polling a flag and SysTick takes 8.
void setPollReadCycles(uint32_t cycles);
// The core's time since reset, in seconds, as those reads have moved it on.
double coreSeconds();

// The clock tree as the RCC registers set it, in Hz.
uint32_t sysclkHz();
uint32_t hclkHz();
uint32_t pclk1Hz();
uint32_t pclk2Hz();
uint32_t apb1TimerHz();

// TIM7's update rate from its prescaler, auto-reload and clock; 0 while it cannot count.
double tim7UpdateHz();
// True while an update would be taken as an interrupt: counter, update interrupt, NVIC channel
// 55 and the timer's clock all enabled.
bool tim7InterruptLive();

// Simulated time in seconds, advanced by tim7Update().
double seconds();

// One TIM7 update period of simulated time: raises the update flag and, when the interrupt is
// live, takes the interrupt with TIM7_IRQHandler (takeTim7Interrupt). Returns whether the
// handler ran.
bool tim7Update();

// `periods` TIM7 update periods at once, for a render loop that does the interrupt's work itself,
// in bulk, while the interrupt is live: simulated time moves on by the periods and the update
// flag ends as the handler leaves it, cleared. What the handler does to the ring and the DAC is
// the caller's part. Returns false, and does nothing, when the interrupt is not live (the caller
// then runs tim7Update() one period at a time).
bool tim7UpdatesServed(uint64_t periods);

// Runs `handler` as the core takes TIM7's interrupt, under the interrupt lock. Its write to
// TIM7's status register is posted, as the bus bridge to APB1 does: it reaches the timer at the
// handler's next read of an APB1 register (TIM2, TIM7, PWR, DAC), or after the handler has
// returned. If the update flag is still raised when it returns, the request is pending again and
// the handler runs once more at once (counted by tim7RequestsRaisedAtReturn).
void takeTim7Interrupt(void (*handler)());
// How often a handler returned with TIM7's update flag still raised, since reset().
uint64_t tim7RequestsRaisedAtReturn();

// The main loop's note after each of the player's work steps (ZR_Platform_WorkDone): true once a
// step has found that it will make no more frames (no song plays and no effect sounds), false
// again when a step finds that it will. False after reset() until the first step has run, so that
// nothing is taken for the end before the program has started a song.
bool mainLoopStalled();
// A function the main loop's thread calls after each work step, once the note above is taken
// (nullptr: none). The host start-up ends the process there once its output has been delivered.
void setWorkObserver(void (*observer)());

// What the two DAC channels output now (their data output registers).
uint16_t dacOutput1();
uint16_t dacOutput2();

// The TIM7 interrupt on a thread of its own, in parallel with the main loop. After each update
// period it hands both DAC outputs to `sink`, so the sink receives one frame per period: what
// the board would put out at that instant.
class InterruptThread {
public:
    using Sink = std::function<void(uint16_t left, uint16_t right)>;
    // Returns whether simulated time may advance by another period now.
    using Gate = std::function<bool()>;

    enum class Pacing {
        AsFastAsPossible,  // periods follow each other without waiting
        RealTime,          // periods follow the wall clock at the timer's rate
        Gated,             // a period starts when the gate opens (see lockstep gate below)
    };

    InterruptThread() = default;
    ~InterruptThread() { stop(); }
    InterruptThread(const InterruptThread&) = delete;
    InterruptThread& operator=(const InterruptThread&) = delete;

    // Runs until stop() or until `maxPeriods` periods have passed (0: no limit).
    void start(Pacing pacing, Sink sink, uint64_t maxPeriods = 0, Gate gate = {});
    void stop();
    // Blocks until the thread has run `maxPeriods` periods (it must have been given a limit).
    void join();
    uint64_t periods() const { return periods_.load(std::memory_order_acquire); }

private:
    void run(Pacing pacing, Sink sink, uint64_t maxPeriods, Gate gate);
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> periods_{0};
};

}  // namespace zr_sim
