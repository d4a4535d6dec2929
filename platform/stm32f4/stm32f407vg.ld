/* Memory map of the STM32F407VG (RM0090, section 2.3): 1 MB of flash at 0x08000000, mapped at 0
 * when the chip boots from flash, and 128 KB of SRAM (SRAM1 112 KB + SRAM2 16 KB, contiguous)
 * at 0x20000000. The 64 KB of core-coupled memory at 0x10000000 are not used.
 *
 * Flash: vector table, code, constant data (the built-in song among it), the constructor lists,
 * then the initial values of .data. SRAM: .data, .bss, then the 2 KB stack. No heap: the script
 * defines no `end` symbol, so the C library's _sbrk, and with it malloc, cannot be linked. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

ENTRY(Reset_Handler)

/* Peripheral register blocks (RM0090, section 2.3), the objects of platform/stm32f4/zr_blocks.h.
 * The same addresses are zr_addr in platform/include/zr_chip.h; the image checks compare them. */
zr_block_TIM2  = 0x40000000;
zr_block_TIM7  = 0x40001400;
zr_block_PWR   = 0x40007000;
zr_block_DAC   = 0x40007400;
zr_block_GPIOA = 0x40020000;
zr_block_GPIOB = 0x40020400;
zr_block_RCC   = 0x40023800;
zr_block_FLASH = 0x40023C00;
zr_block_SysTick = 0xE000E010;
zr_block_NVIC  = 0xE000E100;
zr_block_SCB   = 0xE000ED00;
zr_block_DBGMCU = 0xE0042000;

SECTIONS
{
  .isr_vector :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind tables: empty without exceptions; kept only so that stray entries from the
   * compiler's support library have a place. */
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .preinit_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array*))
    __preinit_array_end = .;
  } > FLASH

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    __init_array_end = .;
  } > FLASH

  /* Destructors never run: main does not return. */
  /DISCARD/ : { *(.fini_array*) *(.fini) *(.init) }

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    _edata = .;
  } > SRAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > SRAM

  .stack (NOLOAD) :
  {
    . = ALIGN(8);
    KEEP(*(.stack))
  } > SRAM

  ASSERT(SIZEOF(.stack) == 2048, "the stack must be the 2,048-byte pulStack")
  ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH), "the vector table must open the flash")

  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}
