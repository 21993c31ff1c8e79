;; One export per rule of the host contract and per limit; every export is () -> i32.
(module
  (import "quobi:plugin/v1" "input_length" (func $len (result i64)))
  (import "quobi:plugin/v1" "input_load_u8" (func $load (param i64) (result i32)))
  (import "quobi:plugin/v1" "alloc" (func $alloc (param i64) (result i64)))
  (import "quobi:plugin/v1" "store_u8" (func $store (param i64 i32)))
  (import "quobi:plugin/v1" "output_set" (func $output (param i64 i64)))
  (import "quobi:plugin/v1" "error_set" (func $error (param i64)))
  (memory 1)

  ;; A block holding the given bytes.
  (func $text3 (param i32 i32 i32) (result i64)
    (local $b i64)
    (local.set $b (call $alloc (i64.const 3)))
    (call $store (local.get $b) (local.get 0))
    (call $store (i64.add (local.get $b) (i64.const 1)) (local.get 1))
    (call $store (i64.add (local.get $b) (i64.const 2)) (local.get 2))
    (local.get $b))

  (func (export "silent") (result i32) (i32.const 0))

  (func (export "fail_bad") (result i32)
    (call $error (call $text3 (i32.const 98) (i32.const 97) (i32.const 100)))
    (i32.const 7))

  (func (export "fail_plain") (result i32) (i32.const 3))

  ;; "a", zero, "c": the text ends at the zero byte.
  (func (export "fail_zero") (result i32)
    (call $error (call $text3 (i32.const 97) (i32.const 0) (i32.const 99)))
    (i32.const 1))

  ;; Output named, then a failure: the output is dropped.
  (func (export "fail_with_output") (result i32)
    (call $output (call $text3 (i32.const 120) (i32.const 121) (i32.const 122)) (i64.const 3))
    (i32.const 2))

  (func (export "last_output_wins") (result i32)
    (call $output (call $text3 (i32.const 49) (i32.const 49) (i32.const 49)) (i64.const 3))
    (call $output (i64.add (call $text3 (i32.const 50) (i32.const 51) (i32.const 52)) (i64.const 1))
                  (i64.const 2))
    (i32.const 0))

  (func (export "trap_unreachable") (result i32) (unreachable))
  (func (export "trap_div_zero") (result i32) (i32.div_s (i32.const 1) (i32.const 0)))
  (func (export "trap_oob_load") (result i32) (i32.load (i32.const 65534)))

  (func $recurse (param i32) (result i32)
    (i32.add (call $recurse (i32.add (local.get 0) (i32.const 1))) (i32.const 1)))
  (func (export "trap_recursion") (result i32) (call $recurse (i32.const 0)))

  (func (export "spin") (result i32) (loop $l (br $l)) (i32.const 0))

  ;; 1,000 rounds of a small loop.
  (func (export "count_loop") (result i32)
    (local $i i32)
    (loop $l
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $i) (i32.const 1000))))
    (i32.sub (local.get $i) (i32.const 1000)))

  (func (export "grow_one") (result i32) (memory.grow (i32.const 1)))
  (func (export "grow_many") (result i32) (memory.grow (i32.const 100)))

  ;; Two pages of host blocks, then one more page of linear memory.
  (func (export "alloc_then_grow") (result i32)
    (drop (call $alloc (i64.const 131072)))
    (memory.grow (i32.const 1)))

  (func (export "alloc_too_much") (result i32)
    (drop (call $alloc (i64.const 1048576)))
    (i32.const 0))

  (func (export "alloc_negative") (result i32)
    (drop (call $alloc (i64.const -1)))
    (i32.const 0))

  ;; Offsets are never 0 and empty blocks are told apart.
  (func (export "alloc_offsets") (result i32)
    (local $a i64) (local $b i64)
    (local.set $a (call $alloc (i64.const 0)))
    (local.set $b (call $alloc (i64.const 0)))
    (i32.or (i32.or (i64.eqz (local.get $a)) (i64.eqz (local.get $b)))
            (i64.eq (local.get $a) (local.get $b))))

  (func (export "store_at_zero") (result i32)
    (drop (call $alloc (i64.const 4)))
    (call $store (i64.const 0) (i32.const 1))
    (i32.const 0))

  (func (export "store_past_block") (result i32)
    (call $store (i64.add (call $alloc (i64.const 4)) (i64.const 4)) (i32.const 1))
    (i32.const 0))

  (func (export "output_across_blocks") (result i32)
    (local $a i64)
    (local.set $a (call $alloc (i64.const 4)))
    (drop (call $alloc (i64.const 4)))
    (call $output (local.get $a) (i64.const 8))
    (i32.const 0))

  (func (export "error_outside") (result i32)
    (call $error (i64.const 12345))
    (i32.const 1))

  (func (export "load_past_input") (result i32)
    (call $load (call $len)))

  ;; Answers the input's length as one byte.
  (func (export "input_size") (result i32)
    (local $b i64)
    (local.set $b (call $alloc (i64.const 1)))
    (call $store (local.get $b) (i32.wrap_i64 (call $len)))
    (call $output (local.get $b) (i64.const 1))
    (i32.const 0))

  (func (export "takes_argument") (param i32) (result i32) (local.get 0))
  (global (export "not_a_function") i32 (i32.const 0)))
