#include "zr_sim.h"

#include <chrono>
#include <mutex>

#include "zr_chip.h"
#include "zr_platform.h"

// The handler of TIM7's interrupt, as the chip's vector table names it: weak, so that a program
// without the player's interrupt (a loader check, say) links, and its interrupt is not taken.
extern "C" [[gnu::weak]] void TIM7_IRQHandler();

RCC_TypeDef zr_sim_RCC;
GPIO_TypeDef zr_sim_GPIOA;
GPIO_TypeDef zr_sim_GPIOB;
TIM_TypeDef zr_sim_TIM2;
TIM_TypeDef zr_sim_TIM7;
DAC_TypeDef zr_sim_DAC;
FLASH_TypeDef zr_sim_FLASH;
PWR_TypeDef zr_sim_PWR;
SysTick_Type zr_sim_SysTick;
NVIC_Type zr_sim_NVIC;
SCB_Type zr_sim_SCB;
DBGMCU_TypeDef zr_sim_DBGMCU;

using namespace zr_bits;

namespace {

constexpr uint32_t HSI_HZ = 16'000'000;
// An STM32F407 of silicon revision 1 (REV_ID 0x1007, DEV_ID 0x413).
constexpr uint32_t IDCODE_F407_REV_1 = 0x10076413u;
constexpr uint32_t HSE_HZ = 8'000'000;

constexpr double CRYSTAL_START_SECONDS = 0.002;
constexpr uint32_t POLL_READ_CYCLES = 4;

std::atomic<bool> crystalPresent{true};
std::atomic<double> crystalStartSeconds{CRYSTAL_START_SECONDS};
std::atomic<bool> pllLocks{true};
std::atomic<uint32_t> pollReadCycles{POLL_READ_CYCLES};
// The core's time as polling reads move it on (only the main context polls the clock registers,
// so plain loads and stores serve), and when the crystal was last switched on.
std::atomic<double> coreTime{0.0};
std::atomic<double> crystalOnSince{0.0};
std::atomic<uint64_t> timerClocksElapsed{0};  // simulated time in TIM7 input clocks
// Held while a handler runs, and while the main loop masks interrupts. Both hold it for a few
// dozen instructions only, so a spin lock serves: taking it costs one atomic exchange, where a
// mutex costs two library calls for every simulated interrupt.
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
SpinLock irqLock;

template <typename Block>
bool inBlock(const zr_reg32& reg, const Block& block) {
    const auto* p = reinterpret_cast<const unsigned char*>(&reg);
    const auto* b = reinterpret_cast<const unsigned char*>(&block);
    return p >= b && p < b + sizeof(Block);
}

template <typename T>
void resetBlock(T& block) {
    auto* regs = reinterpret_cast<zr_reg32*>(&block);
    for (size_t i = 0; i < sizeof(T) / sizeof(zr_reg32); ++i) regs[i].poke(0);
}

// The bridge to APB1 (TIM2, TIM7, PWR and the DAC) posts writes: the core goes on while the
// bridge still carries a write to the peripheral, and nothing bounds when it arrives. Only a read
// through the bridge is known to come after it (the bridge keeps its transfers in order, and the
// read's data cannot return before the writes ahead of it are done). The one posted write whose
// arrival the program depends on is the interrupt handler's clear of TIM7's update flag, so the
// model holds that one back: it lands at the handler's next read of an APB1 register, or after
// the handler has returned. Every other write lands at once.
bool onApb1(const zr_reg32& reg) {
    return inBlock(reg, zr_sim_TIM7) || inBlock(reg, zr_sim_DAC) || inBlock(reg, zr_sim_TIM2) ||
           inBlock(reg, zr_sim_PWR);
}

// Only the thread that runs the handler posts, and only it lands what it posted.
struct HandlerBus {
    bool inHandler = false;
    bool clearPosted = false;
    uint32_t clearValue = 0;
};
thread_local HandlerBus handlerBus;
std::atomic<uint64_t> tim7RequestsAtReturn{0};

void landPostedClear() {
    handlerBus.clearPosted = false;
    zr_sim_TIM7.SR.poke(zr_sim_TIM7.SR.peek() & handlerBus.clearValue);
}

// The ready flags of RCC_CR follow what is switched on: the internal oscillator is ready at once,
// the crystal once its start-up time has passed since it was switched on (never when absent),
// and the PLL as soon as its input is ready (unless a test keeps it from locking).
uint32_t withReadyFlags(uint32_t cr) {
    cr &= ~(RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLLRDY);
    if (cr & RCC_CR_HSION) cr |= RCC_CR_HSIRDY;
    const bool crystalStarted = coreTime.load() - crystalOnSince.load() >= crystalStartSeconds.load();
    if ((cr & RCC_CR_HSEON) && crystalPresent.load() && crystalStarted) cr |= RCC_CR_HSERDY;
    const bool fromHse = zr_sim_RCC.PLLCFGR.peek() & RCC_PLLCFGR_SRC_HSE;
    const uint32_t pllInputReady = fromHse ? RCC_CR_HSERDY : RCC_CR_HSIRDY;
    if ((cr & RCC_CR_PLLON) && (cr & pllInputReady) && pllLocks.load()) cr |= RCC_CR_PLLRDY;
    return cr;
}

uint32_t refreshedRccCr() {
    const uint32_t cr = withReadyFlags(zr_sim_RCC.CR.peek());
    zr_sim_RCC.CR.poke(cr);
    return cr;
}

// The RCC answers as the hardware does: the ready flags as above, and the switch status follows
// the selected source once that source is ready.
void rccWrite(zr_reg32& reg, uint32_t value) {
    if (&reg == &zr_sim_RCC.CR) {
        constexpr uint32_t writable = RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_PLLON | 0xF8u;
        value &= writable;
        if ((value & RCC_CR_HSEON) && !(reg.peek() & RCC_CR_HSEON)) crystalOnSince = coreTime.load();
        reg.poke(withReadyFlags(value));
        return;
    }
    if (&reg == &zr_sim_RCC.CFGR) {
        const uint32_t cr = refreshedRccCr();
        const uint32_t sw = value & RCC_CFGR_SW_MASK;
        uint32_t sws = zr_sim_RCC.CFGR.peek() & RCC_CFGR_SWS_MASK;
        if ((sw == RCC_CFGR_SW_HSI && (cr & RCC_CR_HSIRDY)) || (sw == RCC_CFGR_SW_HSE && (cr & RCC_CR_HSERDY)) ||
            (sw == RCC_CFGR_SW_PLL && (cr & RCC_CR_PLLRDY))) {
            sws = sw << RCC_CFGR_SWS_POS;
        }
        reg.poke((value & ~RCC_CFGR_SWS_MASK) | sws);
        return;
    }
    reg.poke(value);
}

void timWrite(TIM_TypeDef& tim, zr_reg32& reg, uint32_t value) {
    if (&reg == &zr_sim_TIM7.SR && handlerBus.inHandler) {
        if (handlerBus.clearPosted) landPostedClear();
        handlerBus.clearPosted = true;
        handlerBus.clearValue = value;
    } else if (&reg == &tim.SR) {
        reg.poke(reg.peek() & value);  // flags clear on 0, a written 1 has no effect
    } else if (&reg == &tim.EGR) {
        if (value & TIM_EGR_UG) {  // re-initialise the counter, raise the update flag
            tim.CNT.poke(0);
            tim.SR.poke(tim.SR.peek() | TIM_SR_UIF);
        }
    } else {
        reg.poke(value);
    }
}

void dacWrite(zr_reg32& reg, uint32_t value) {
    // Without a trigger, a data holding register reaches the output at once; a channel that
    // is off keeps its output.
    const uint32_t cr = zr_sim_DAC.CR.peek();
    const bool on1 = cr & DAC_CR_EN1;
    const bool on2 = cr & (DAC_CR_EN1 << DAC_CH2_SHIFT);
    if (&reg == &zr_sim_DAC.DHR12R1) {
        reg.poke(value & 0xFFFu);
        if (on1) zr_sim_DAC.DOR1.poke(value & 0xFFFu);
    } else if (&reg == &zr_sim_DAC.DHR12R2) {
        reg.poke(value & 0xFFFu);
        if (on2) zr_sim_DAC.DOR2.poke(value & 0xFFFu);
    } else if (&reg == &zr_sim_DAC.DHR12RD) {
        reg.poke(value & 0x0FFF0FFFu);
        if (on1) zr_sim_DAC.DOR1.poke(value & 0xFFFu);
        if (on2) zr_sim_DAC.DOR2.poke((value >> 16) & 0xFFFu);
    } else if (&reg == &zr_sim_DAC.DOR1 || &reg == &zr_sim_DAC.DOR2) {
        // read-only
    } else {
        reg.poke(value);
    }
}

// SysTick counts the core clock when enabled with that clock source (the reference clock is not
// modelled: with it, SysTick does not count).
void sysTickWrite(zr_reg32& reg, uint32_t value) {
    if (&reg == &zr_sim_SysTick.CVR) {
        reg.poke(0);  // any write clears the counter
    } else if (&reg == &zr_sim_SysTick.RVR) {
        reg.poke(value & SYST_RVR_MAX);
    } else if (&reg == &zr_sim_SysTick.CSR) {
        reg.poke(value & (SYST_CSR_ENABLE | SYST_CSR_TICKINT | SYST_CSR_CLKSOURCE_CORE));
    }
}

// `ticks` counts down from the current value: at 0 the counter reloads on the next tick.
void sysTickCount(uint64_t ticks) {
    const uint32_t csr = zr_sim_SysTick.CSR.peek();
    if ((csr & SYST_CSR_ENABLE) == 0 || (csr & SYST_CSR_CLKSOURCE_CORE) == 0) return;
    const uint64_t reload = zr_sim_SysTick.RVR.peek();
    const uint64_t current = zr_sim_SysTick.CVR.peek();
    uint64_t next = 0;
    if (ticks <= current) {
        next = current - ticks;
    } else if (reload != 0) {
        next = reload - (ticks - current - 1) % (reload + 1);
    }
    zr_sim_SysTick.CVR.poke(static_cast<uint32_t>(next));
}

void passPollRead() {
    const uint32_t cycles = pollReadCycles.load();
    const uint32_t hz = zr_sim::sysclkHz();
    if (hz != 0) coreTime = coreTime.load() + static_cast<double>(cycles) / hz;
    sysTickCount(cycles);
}

void nvicWrite(zr_reg32& reg, uint32_t value) {
    auto* base = &zr_sim_NVIC.ISER[0];
    const auto index = &reg - base;
    if (index >= 0 && index < 8) {
        reg.poke(reg.peek() | value);  // set-enable
    } else if (&reg >= &zr_sim_NVIC.ICER[0] && &reg < &zr_sim_NVIC.ICER[8]) {
        auto& iser = zr_sim_NVIC.ISER[&reg - &zr_sim_NVIC.ICER[0]];
        iser.poke(iser.peek() & ~value);  // clear-enable
    } else {
        reg.poke(value);
    }
}

uint32_t ahbDivider(uint32_t hpre) {
    if ((hpre & 8u) == 0) return 1;
    constexpr uint32_t shifts[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    return 1u << shifts[hpre & 7u];
}

uint32_t apbDivider(uint32_t ppre) { return (ppre & 4u) ? 1u << ((ppre & 3u) + 1) : 1u; }

uint32_t tim7ClocksPerUpdate() { return (zr_sim_TIM7.PSC.peek() + 1u) * (zr_sim_TIM7.ARR.peek() + 1u); }

}  // namespace

// Masking nests as the chip's PRIMASK save and restore do: only the outermost pair takes and
// gives back the lock, so a masked stretch may call code that masks again.
thread_local uint32_t irqMaskDepth = 0;

ZR_IrqState ZR_Irq_Disable() {
    if (irqMaskDepth++ == 0) irqLock.lock();
    return {};
}

void ZR_Irq_Restore(ZR_IrqState) {
    if (--irqMaskDepth == 0) irqLock.unlock();
}

namespace zr_sim {

uint32_t onRead(const zr_reg32& reg) {
    if (handlerBus.clearPosted && onApb1(reg)) landPostedClear();
    if (&reg == &zr_sim_RCC.CR) {
        passPollRead();
        return refreshedRccCr();
    }
    if (&reg == &zr_sim_RCC.CFGR || &reg == &zr_sim_SysTick.CVR) passPollRead();
    return reg.peek();
}

void onWrite(zr_reg32& reg, uint32_t value) {
    if (inBlock(reg, zr_sim_DAC)) return dacWrite(reg, value);
    if (inBlock(reg, zr_sim_TIM7)) return timWrite(zr_sim_TIM7, reg, value);
    if (inBlock(reg, zr_sim_TIM2)) return timWrite(zr_sim_TIM2, reg, value);
    if (inBlock(reg, zr_sim_RCC)) return rccWrite(reg, value);
    if (inBlock(reg, zr_sim_NVIC)) return nvicWrite(reg, value);
    if (inBlock(reg, zr_sim_SysTick)) return sysTickWrite(reg, value);
    reg.poke(value);
}

namespace {
std::atomic<bool> stalled{false};
std::atomic<void (*)()> workObserver{nullptr};
}  // namespace

bool mainLoopStalled() { return stalled.load(std::memory_order_acquire); }

void setWorkObserver(void (*observer)()) { workObserver.store(observer, std::memory_order_release); }

void reset() {
    stalled.store(false, std::memory_order_release);
    resetBlock(zr_sim_RCC);
    resetBlock(zr_sim_GPIOA);
    resetBlock(zr_sim_GPIOB);
    resetBlock(zr_sim_TIM2);
    resetBlock(zr_sim_TIM7);
    resetBlock(zr_sim_DAC);
    resetBlock(zr_sim_FLASH);
    resetBlock(zr_sim_PWR);
    resetBlock(zr_sim_SysTick);
    resetBlock(zr_sim_NVIC);
    resetBlock(zr_sim_SCB);
    resetBlock(zr_sim_DBGMCU);
    zr_sim_DBGMCU.IDCODE.poke(IDCODE_F407_REV_1);
    zr_sim_RCC.CR.poke(RCC_CR_RESET);
    zr_sim_RCC.PLLCFGR.poke(RCC_PLLCFGR_RESET);
    // Port A's and B's debug pins come out of reset in alternate mode.
    zr_sim_GPIOA.MODER.poke(0xA8000000u);
    zr_sim_GPIOA.PUPDR.poke(0x64000000u);
    zr_sim_GPIOB.MODER.poke(0x00000280u);
    zr_sim_GPIOB.PUPDR.poke(0x00000100u);
    zr_sim_GPIOB.OSPEEDR.poke(0x000000C0u);
    zr_sim_TIM2.ARR.poke(0xFFFFFFFFu);
    zr_sim_TIM7.ARR.poke(0xFFFFu);
    crystalPresent = true;
    crystalStartSeconds = CRYSTAL_START_SECONDS;
    pllLocks = true;
    pollReadCycles = POLL_READ_CYCLES;
    coreTime = 0.0;
    crystalOnSince = 0.0;
    timerClocksElapsed = 0;
    tim7RequestsAtReturn = 0;
}

void setCrystalPresent(bool present) { crystalPresent = present; }
void setCrystalStartSeconds(double seconds) { crystalStartSeconds = seconds; }
void setPllLocks(bool locks) { pllLocks = locks; }
void setIdCode(uint32_t idcode) { zr_sim_DBGMCU.IDCODE.poke(idcode); }
void setPollReadCycles(uint32_t cycles) { pollReadCycles = cycles; }
double coreSeconds() { return coreTime.load(); }

uint32_t sysclkHz() {
    const uint32_t sws = (zr_sim_RCC.CFGR.peek() & RCC_CFGR_SWS_MASK) >> RCC_CFGR_SWS_POS;
    if (sws == RCC_CFGR_SW_HSE) return HSE_HZ;
    if (sws != RCC_CFGR_SW_PLL) return HSI_HZ;
    const uint32_t cfg = zr_sim_RCC.PLLCFGR.peek();
    const uint64_t input = (cfg & RCC_PLLCFGR_SRC_HSE) ? HSE_HZ : HSI_HZ;
    const uint32_t m = (cfg >> RCC_PLLCFGR_M_POS) & 0x3Fu;
    const uint32_t n = (cfg >> RCC_PLLCFGR_N_POS) & 0x1FFu;
    const uint32_t p = 2u * (((cfg >> RCC_PLLCFGR_P_POS) & 3u) + 1u);
    if (m == 0) return 0;
    return static_cast<uint32_t>(input * n / m / p);
}

uint32_t hclkHz() { return sysclkHz() / ahbDivider((zr_sim_RCC.CFGR.peek() >> RCC_CFGR_HPRE_POS) & 0xFu); }
uint32_t pclk1Hz() { return hclkHz() / apbDivider((zr_sim_RCC.CFGR.peek() >> RCC_CFGR_PPRE1_POS) & 7u); }
uint32_t pclk2Hz() { return hclkHz() / apbDivider((zr_sim_RCC.CFGR.peek() >> RCC_CFGR_PPRE2_POS) & 7u); }

// Timers on a divided APB bus run at twice the bus clock.
uint32_t apb1TimerHz() {
    const bool divided = apbDivider((zr_sim_RCC.CFGR.peek() >> RCC_CFGR_PPRE1_POS) & 7u) > 1;
    return divided ? 2 * pclk1Hz() : pclk1Hz();
}

static bool tim7Counting() {
    return (zr_sim_RCC.APB1ENR.peek() & RCC_APB1Periph_TIM7) && (zr_sim_TIM7.CR1.peek() & TIM_CR1_CEN);
}

double tim7UpdateHz() {
    if (!tim7Counting()) return 0.0;
    return static_cast<double>(apb1TimerHz()) / tim7ClocksPerUpdate();
}

bool tim7InterruptLive() {
    const bool nvicEnabled = zr_sim_NVIC.ISER[TIM7_IRQn >> 5].peek() & (1u << (TIM7_IRQn & 31));
    return tim7Counting() && (zr_sim_TIM7.DIER.peek() & TIM_DIER_UIE) && nvicEnabled;
}

double seconds() {
    const uint32_t hz = apb1TimerHz();
    return hz ? static_cast<double>(timerClocksElapsed.load()) / hz : 0.0;
}

bool tim7Update() {
    if (!tim7Counting()) return false;
    // Only the one context that runs the timer (the interrupt thread, or a render loop) moves
    // simulated time, so a plain store serves and no locked read-modify-write is needed.
    timerClocksElapsed.store(timerClocksElapsed.load(std::memory_order_relaxed) + tim7ClocksPerUpdate(),
                             std::memory_order_relaxed);
    zr_sim_TIM7.SR.poke(zr_sim_TIM7.SR.peek() | TIM_SR_UIF);
    if (!tim7InterruptLive() || TIM7_IRQHandler == nullptr) return false;
    takeTim7Interrupt(TIM7_IRQHandler);
    return true;
}

bool tim7UpdatesServed(uint64_t periods) {
    if (!tim7InterruptLive()) return false;
    if (periods == 0) return true;
    timerClocksElapsed.store(timerClocksElapsed.load(std::memory_order_relaxed) + periods * tim7ClocksPerUpdate(),
                             std::memory_order_relaxed);
    zr_sim_TIM7.SR.poke(zr_sim_TIM7.SR.peek() & ~TIM_SR_UIF);
    return true;
}

// A level request still raised when the handler returns is pending again, and the core enters
// the handler once more at once. The model takes it again once: a handler that never clears the
// flag would be entered for ever.
void takeTim7Interrupt(void (*handler)()) {
    std::lock_guard<SpinLock> masked(irqLock);
    for (int entry = 0; entry < 2; ++entry) {
        handlerBus.inHandler = true;
        handler();
        handlerBus.inHandler = false;
        const bool raised = zr_sim_TIM7.SR.peek() & TIM_SR_UIF;
        if (handlerBus.clearPosted) landPostedClear();
        if (!raised) return;
        tim7RequestsAtReturn.fetch_add(1, std::memory_order_relaxed);
    }
}

uint64_t tim7RequestsRaisedAtReturn() { return tim7RequestsAtReturn.load(std::memory_order_relaxed); }

uint16_t dacOutput1() { return static_cast<uint16_t>(zr_sim_DAC.DOR1.peek()); }
uint16_t dacOutput2() { return static_cast<uint16_t>(zr_sim_DAC.DOR2.peek()); }

void InterruptThread::start(Pacing pacing, Sink sink, uint64_t maxPeriods, Gate gate) {
    stop();
    stopping_ = false;
    periods_ = 0;
    thread_ = std::thread([=, this] { run(pacing, sink, maxPeriods, gate); });
}

void InterruptThread::stop() {
    stopping_ = true;
    join();
}

void InterruptThread::join() {
    if (thread_.joinable()) thread_.join();
}

void InterruptThread::run(Pacing pacing, Sink sink, uint64_t maxPeriods, Gate gate) {
    using Clock = std::chrono::steady_clock;
    const auto startTime = Clock::now();
    while (!stopping_ && (maxPeriods == 0 || periods_ < maxPeriods)) {
        if (pacing == Pacing::Gated) {
            while (!stopping_ && !gate()) std::this_thread::yield();
            if (stopping_) break;
        } else if (pacing == Pacing::RealTime) {
            const double hz = tim7UpdateHz();
            if (hz > 0) {
                const auto due = startTime + std::chrono::duration<double>(periods_ / hz);
                std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
            }
        }
        if (tim7UpdateHz() == 0.0) {  // the timer does not count: no time passes
            std::this_thread::yield();
            continue;
        }
        tim7Update();
        if (sink) sink(dacOutput1(), dacOutput2());
        periods_.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace zr_sim

void ZR_Platform_WorkDone(bool moreFrames) {
    zr_sim::stalled.store(!moreFrames, std::memory_order_release);
    if (auto* const observer = zr_sim::workObserver.load(std::memory_order_acquire)) observer();
}
