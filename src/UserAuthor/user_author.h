#pragma once
void ZKUser_InitUserAuthority();
