;; Grows its memory one page at a time until growth is refused, then succeeds.
(module
  (memory 1)
  (func (export "quobi_run") (result i32)
    (block $full
      (loop $grow
        (br_if $full (i32.eq (memory.grow (i32.const 1)) (i32.const -1)))
        (br $grow)))
    (i32.const 0)))
