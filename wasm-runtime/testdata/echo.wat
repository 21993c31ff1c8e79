;; Answers its input unchanged.
(module
  (import "quobi:plugin/v1" "input_length" (func $len (result i64)))
  (import "quobi:plugin/v1" "input_load_u8" (func $load (param i64) (result i32)))
  (import "quobi:plugin/v1" "alloc" (func $alloc (param i64) (result i64)))
  (import "quobi:plugin/v1" "store_u8" (func $store (param i64 i32)))
  (import "quobi:plugin/v1" "output_set" (func $output (param i64 i64)))
  (func (export "quobi_run") (result i32)
    (local $n i64) (local $i i64) (local $block i64)
    (local.set $n (call $len))
    (local.set $block (call $alloc (local.get $n)))
    (block $done
      (loop $next
        (br_if $done (i64.ge_u (local.get $i) (local.get $n)))
        (call $store (i64.add (local.get $block) (local.get $i)) (call $load (local.get $i)))
        (local.set $i (i64.add (local.get $i) (i64.const 1)))
        (br $next)))
    (call $output (local.get $block) (local.get $n))
    (i32.const 0)))
